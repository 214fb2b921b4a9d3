import { StoryBibleView } from '../features/bible/StoryBibleView';

// The story bible page; its parts live in features/bible.
export function StoryBiblePage() {
  return <StoryBibleView />;
}
