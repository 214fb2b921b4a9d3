import type { StoryboardViewProps } from './viewProps';

// The list layout of a chapter's storyboard.
export function StoryboardListView({ chapterId }: StoryboardViewProps) {
  return <div className="storyboard-list" data-chapter={chapterId ?? ''} />;
}
