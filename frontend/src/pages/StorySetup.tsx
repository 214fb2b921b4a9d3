import { StorySetupView } from '../features/storySetup/StorySetupView';

// The story setup page; its parts live in features/storySetup.
export function StorySetupPage() {
  return <StorySetupView />;
}
