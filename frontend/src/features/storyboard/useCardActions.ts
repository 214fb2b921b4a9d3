// What a shot card of the list layout does to the list: typed text, a choice, a field left, a picture's answer,
// a delete and a move, over the chapter's shots as useChapterShots holds them.
import { useCallback } from 'react';
import { reportError, storyboardApi, type StoryboardShot } from '../../api';
import { moveShot } from './model';
import { storeShotOrder } from './shotOrder';
import type { ChapterShots } from './useChapterShots';

export function useCardActions({ shotsRef, setShots, saves, reload, chapterRef }: ChapterShots) {
  // The saves' own functions, not the object that holds them (new at every render): the cards are drawn again
  // only when what they are given changes.
  const { book, save } = saves;

  // A field left shows its text in the list (voice labels, panels) and stores it.
  const onLeave = useCallback(
    (id: number) => {
      if (!book.waiting(id)) return;
      setShots(shotsRef.current);
      void save(id);
    },
    [book, save, setShots, shotsRef],
  );

  // A picture's answer replaces its shot, under the edits kept above it.
  const onShot = useCallback(
    (shot: StoryboardShot) => {
      if (shot.chapter_id !== chapterRef.current) return;
      const now = book.one(shot, -1);
      setShots(shotsRef.current.map((s) => (s.id === shot.id ? now : s)));
    },
    [book, setShots, shotsRef, chapterRef],
  );

  const onDelete = useCallback(
    async (id: number) => {
      try {
        await storyboardApi.delete(id);
        book.drop(id);
        setShots(shotsRef.current.filter((s) => s.id !== id));
      } catch (e) {
        reportError(e, { dialogs: false });
      }
    },
    [book, setShots, shotsRef],
  );

  const onMove = useCallback(
    async (index: number, dir: -1 | 1) => {
      const chapter = chapterRef.current;
      if (chapter === null) return;
      await storeShotOrder(chapter, moveShot(shotsRef.current, index, dir), setShots, reload);
    },
    [reload, setShots, shotsRef, chapterRef],
  );

  return { onType: saves.type, onEdit: saves.edit, onLeave, flush: save, onShot, onDelete, onMove };
}
