// Saving the shots of both storyboard layouts. Typed text is noted at once and stored when its field is left,
// and also whenever it would otherwise be lost: the field leaves the page (a card scrolled out of the virtual
// list, the editor drawn for another shot), the chapter changes, the view goes, or the page is hidden. Saves of
// one shot go one after another; the shot lists the back end answers are shown under the edits they may not
// hold yet (see ShotEditBook).
import { useCallback, useEffect, useRef, type MutableRefObject } from 'react';
import { reportError, storyboardApi, type StoryboardShot } from '../../api';
import { message } from '../../lib/feedback';
import { ShotEditBook } from '../../lib/shotEdits';
import { shotInput, type ShotEdit } from '../../lib/shotInput';

interface Options {
  // The shots as the page holds them (typed text included), and the setter that shows a list.
  shotsRef: MutableRefObject<StoryboardShot[]>;
  setShots: (list: StoryboardShot[]) => void;
}

export interface ShotSaves {
  book: ShotEditBook;
  // Typed text: noted, not shown by the list nor stored yet.
  type: (id: number, edit: ShotEdit) => void;
  // A change shown at once; `now` also stores it.
  edit: (id: number, edit: ShotEdit, now: boolean) => void;
  // Stores what the shot has waiting; resolves when every save of the shot so far has ended.
  save: (id: number) => Promise<void>;
  // Stores every shot's waiting text.
  flushAll: () => void;
  // A list the back end answered to a read asked at `askedAt` (book.ask()), as the page shows it.
  shown: (list: StoryboardShot[], askedAt: number) => StoryboardShot[];
}

// A save replaced what another writer (an AI client, a batch) had put in a field the user changed.
export const SHOT_CHANGED_ELSEWHERE = '此镜头已在别处被修改：你改动的内容已保存并覆盖了别处对同一内容的修改';

export function useShotSaves({ shotsRef, setShots }: Options): ShotSaves {
  const book = useRef(new ShotEditBook()).current;
  const chains = useRef(new Map<number, Promise<void>>());

  const patchRef = useCallback(
    (id: number, edit: ShotEdit) => {
      shotsRef.current = shotsRef.current.map((s) => (s.id === id ? { ...s, ...edit } : s));
    },
    [shotsRef],
  );

  const save = useCallback(
    (id: number): Promise<void> => {
      const before = chains.current.get(id) ?? Promise.resolve();
      const shot = shotsRef.current.find((s) => s.id === id);
      const sent = book.take(id);
      if (!sent || !shot) return before;
      // Only the fields the user changed: a field changed behind the page (a batch, MCP) stays as stored. The input
      // is taken now: the shot may leave the page (another chapter) before the save runs.
      const input = shotInput(shot, sent);
      // What the page believed those fields held: the back end names the ones another writer changed since.
      const base = shotInput(shot, book.bases(id, sent));
      const next = before.then(async () => {
        try {
          const overwritten = await storyboardApi.update(id, input, base);
          book.settle(id, sent, true);
          if (overwritten?.length) message().warning(SHOT_CHANGED_ELSEWHERE);
        } catch (e) {
          book.settle(id, sent, false);
          reportError(e, { dialogs: false });
        }
      });
      chains.current.set(id, next);
      return next;
    },
    [book, shotsRef],
  );

  const shownShot = useCallback((id: number) => shotsRef.current.find((s) => s.id === id), [shotsRef]);

  const type = useCallback(
    (id: number, edit: ShotEdit) => {
      book.edit(id, edit, shownShot(id));
      patchRef(id, edit);
    },
    [book, patchRef, shownShot],
  );

  const edit = useCallback(
    (id: number, e: ShotEdit, now: boolean) => {
      book.edit(id, e, shownShot(id));
      patchRef(id, e);
      setShots(shotsRef.current);
      if (now) void save(id);
    },
    [book, patchRef, save, setShots, shotsRef, shownShot],
  );

  const flushAll = useCallback(() => {
    for (const id of book.waitingIds()) void save(id);
  }, [book, save]);

  const shown = useCallback((list: StoryboardShot[], askedAt: number) => book.over(list, askedAt), [book]);

  // A hidden page may never come back (the window closed from the tray, the machine put to sleep).
  useEffect(() => {
    const onHide = () => {
      if (document.visibilityState === 'hidden') flushAll();
    };
    document.addEventListener('visibilitychange', onHide);
    window.addEventListener('pagehide', flushAll);
    return () => {
      document.removeEventListener('visibilitychange', onHide);
      window.removeEventListener('pagehide', flushAll);
      // The view goes: what it holds is stored.
      flushAll();
    };
  }, [flushAll]);

  return { book, type, edit, save, flushAll, shown };
}
