// What the workspace hands both storyboard layouts: the work, the open chapter (none when the work has no
// chapters) and the work's art style ("" when it has none).
export interface StoryboardViewProps {
  projectId: number;
  chapterId: number | null;
  artStyle: string;
}
