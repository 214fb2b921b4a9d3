import { WorkspaceView } from '../features/workspace/WorkspaceView';

// The writing page; its parts live in features/workspace.
export function WorkspacePage() {
  return <WorkspaceView />;
}
