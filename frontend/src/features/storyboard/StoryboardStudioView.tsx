import type { StoryboardViewProps } from './viewProps';

// The studio layout of a chapter's storyboard.
export function StoryboardStudioView({ chapterId }: StoryboardViewProps) {
  return <div className="storyboard-studio" data-chapter={chapterId ?? ''} />;
}
