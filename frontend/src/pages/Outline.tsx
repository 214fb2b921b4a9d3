import { OutlineView } from '../features/outline/OutlineView';

// The outline page; its parts live in features/outline.
export function OutlinePage() {
  return <OutlineView />;
}
