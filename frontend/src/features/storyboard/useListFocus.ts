// The focused shot in the list layout: the first time the list holds a chapter's shots it shows the focused one
// at the top; scrolling moves the focus (shared with the studio layout) to the card being read, at most once a
// frame.
import { useCallback, useEffect, useRef, type MutableRefObject } from 'react';
import type { StoryboardShot } from '../../api';
import type { VirtualRowsControl } from '../../components/VirtualRows';
import { useAppStore } from '../../store/app';

// The distance below the list's top edge that a card's bottom must reach to count as the one being read.
const FOCUS_EDGE = 8;

export function useListFocus(shots: readonly StoryboardShot[], chapterId: number | null, shotsRef: MutableRefObject<StoryboardShot[]>) {
  const control = useRef<VirtualRowsControl>(null);
  const placed = useRef<number | null>(null);
  useEffect(() => {
    placed.current = null;
  }, [chapterId]);
  useEffect(() => {
    if (shots.length === 0 || placed.current === chapterId) return;
    placed.current = chapterId;
    const focus = useAppStore.getState().storyboardShotId;
    const index = shots.findIndex((s) => s.id === focus);
    if (index > 0) control.current?.scrollToRow(index);
  }, [shots, chapterId]);

  const frame = useRef<number | null>(null);
  const onScroll = useCallback(
    (el: HTMLDivElement) => {
      if (frame.current !== null) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        const i = control.current?.rowEndingBelow(el.scrollTop + FOCUS_EDGE) ?? -1;
        const shot = i >= 0 ? shotsRef.current[i] : undefined;
        if (shot && useAppStore.getState().storyboardShotId !== shot.id) useAppStore.getState().setStoryboardShotId(shot.id);
      });
    },
    [shotsRef],
  );
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  return { control, onScroll };
}
