// The shots of the chapter a storyboard layout shows, held the same way by both layouts: read at a chapter
// change (with a spinner and the check of the chapter's picture files), read again when a job of the chapter
// ends or an AI storyboard of it is saved, and always shown under the edits the page holds (see useShotSaves).
// A clip that fails in the background is told once.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { reportError, storyboardApi, type StoryboardShot } from '../../api';
import { useEvent } from '../../hooks/useEvent';
import { keepUnchanged } from '../../lib/keepUnchanged';
import { useStoryboardGenStore } from '../../store/ai';
import { checkChapterImages } from './chapterChecks';
import { useClipFailures } from './useClipFailures';
import { useShotSaves, type ShotSaves } from './useShotSaves';

interface Options {
  chapterId: number | null;
  // The kinds of job whose end reads the list again; every kind when absent.
  reloadKinds?: readonly string[];
  // Told each list read for the chapter on screen, as shown.
  onRead?: (list: StoryboardShot[]) => void;
}

export interface ChapterShots {
  shots: StoryboardShot[];
  // The shots as the page holds them between renders (typed text included).
  shotsRef: MutableRefObject<StoryboardShot[]>;
  setShots: (list: StoryboardShot[]) => void;
  saves: ShotSaves;
  // Reads the chapter's shots again; a failure is told unless the chapter changed meanwhile.
  reload: () => Promise<void>;
  // A list the back end answered otherwise (a batch's end), shown under the edits.
  replace: (chapterId: number, list: StoryboardShot[]) => void;
  // The first read of a chapter is on its way.
  loading: boolean;
  // Changes at every list shown: the media panels read their tasks again.
  refresh: number;
  chapterRef: MutableRefObject<number | null>;
}

export function useChapterShots({ chapterId, reloadKinds, onRead }: Options): ChapterShots {
  const [shots, setShotsState] = useState<StoryboardShot[]>([]);
  const shotsRef = useRef<StoryboardShot[]>([]);
  const setShots = useCallback((list: StoryboardShot[]) => {
    shotsRef.current = list;
    setShotsState(list);
  }, []);
  const saves = useShotSaves({ shotsRef, setShots });
  const { book, shown, flushAll } = saves;
  const [loading, setLoading] = useState(false);
  const [refresh, setRefresh] = useState(0);
  const chapterRef = useRef(chapterId);
  chapterRef.current = chapterId;
  const onReadRef = useRef(onRead);
  onReadRef.current = onRead;

  const reload = useCallback(async () => {
    const chapter = chapterRef.current;
    if (chapter === null) return;
    try {
      const askedAt = book.ask();
      const list = await storyboardApi.list(chapter);
      if (chapterRef.current !== chapter) return;
      const now = keepUnchanged(shotsRef.current, shown(list, askedAt));
      setShots(now);
      setRefresh((n) => n + 1);
      onReadRef.current?.(now);
    } catch (e) {
      if (chapterRef.current === chapter) reportError(e, { dialogs: false });
    }
  }, [setShots, book, shown]);

  const replace = useCallback(
    (chapter: number, list: StoryboardShot[]) => {
      if (chapterRef.current !== chapter) return;
      setShots(keepUnchanged(shotsRef.current, shown(list, -1)));
      setRefresh((n) => n + 1);
    },
    [setShots, shown],
  );

  // A new chapter: its shots, and the check of its picture files. The chapter left keeps nothing unsaved.
  useEffect(() => {
    setShots([]);
    if (chapterId === null) return;
    let live = true;
    setLoading(true);
    reload().finally(() => live && setLoading(false));
    const dropCheck = checkChapterImages(chapterId, () => void reload());
    return () => {
      live = false;
      dropCheck();
      flushAll();
    };
  }, [chapterId, reload, setShots, flushAll]);

  // A job that ends shows in the shots (a picture drawn or failed anywhere).
  useEvent('media://task-progress', (p) => {
    if (!p || (p.phase !== 'done' && p.phase !== 'failed')) return;
    if (!reloadKinds || reloadKinds.includes(p.kind)) void reload();
  });

  // An AI storyboard of this chapter saved: its shots.
  const completed = useStoryboardGenStore((s) => s.completed);
  useEffect(() => {
    if (completed && completed.chapterId === chapterId) {
      void reload();
      useStoryboardGenStore.getState().clearCompleted();
    }
  }, [completed, chapterId, reload]);

  useClipFailures(() => shotsRef.current);

  return { shots, shotsRef, setShots, saves, reload, replace, loading, refresh, chapterRef };
}
