// A new order of a chapter's shots, as both layouts store it: shown at once, then stored; a refused store is
// reported and the shots are read again as stored.
import { reportError, storyboardApi, type StoryboardShot } from '../../api';

export async function storeShotOrder(
  chapterId: number,
  list: StoryboardShot[],
  show: (list: StoryboardShot[]) => void,
  reload: () => unknown,
): Promise<void> {
  show(list);
  try {
    await storyboardApi.reorder(
      chapterId,
      list.map((s) => s.id),
    );
  } catch (e) {
    reportError(e, { dialogs: false });
    void reload();
  }
}
