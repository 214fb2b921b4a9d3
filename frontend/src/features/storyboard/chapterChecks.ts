// The check of a chapter's picture files that a storyboard view runs when it opens the chapter: shots whose files
// are missing or broken are marked for drawing again and the view reads its shots again. Failures are ignored.
import { storyboardApi } from '../../api';
import { message } from '../../lib/feedback';

// Returns the function that drops a late answer (the view moved on).
export function checkChapterImages(chapterId: number, reload: () => void): () => void {
  let live = true;
  storyboardApi.reconcileChapterImages(chapterId).then(
    (n) => {
      if (!live || !(n > 0)) return;
      message().warning(`检测到 ${n} 个分镜的出图文件缺失或损坏，已标为待重出`);
      reload();
    },
    () => {},
  );
  return () => {
    live = false;
  };
}
