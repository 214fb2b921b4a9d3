// The chapter's shot jobs that run in the back end: shots whose newest picture, clip or voice-over task is
// pending or running, read from the chapter's task rows and followed through the progress events. The chapter
// buttons look at these, not only at the calls the page itself made: a clip runs for minutes after its submit
// call has answered, and a job started by another view or by an AI client has no call here at all.
import { useCallback, useEffect, useRef, useState } from 'react';
import { mediaApi, type MediaProgress, type MediaTask } from '../../api';
import { useEvent } from '../../hooks/useEvent';
import { isEndPhase } from './model';

export type RunningKind = 'image' | 'video' | 'tts';
export type RunningMedia = Record<RunningKind, ReadonlySet<number>>;

const NONE: RunningMedia = { image: new Set(), video: new Set(), tts: new Set() };
const isKind = (k: string): k is RunningKind => k === 'image' || k === 'video' || k === 'tts';

// Rows come newest first: the first row of a shot and kind decides.
export function runningFromRows(rows: readonly MediaTask[]): RunningMedia {
  const seen = new Set<string>();
  const out: Record<RunningKind, Set<number>> = { image: new Set(), video: new Set(), tts: new Set() };
  for (const t of rows) {
    const key = `${t.kind}:${t.shot_id}`;
    if (seen.has(key) || !isKind(t.kind)) continue;
    seen.add(key);
    if (t.status === 'pending' || t.status === 'running') out[t.kind].add(t.shot_id);
  }
  return out;
}

export function useRunningMedia(chapterId: number | null): RunningMedia {
  const [running, setRunning] = useState<RunningMedia>(NONE);
  const chapterRef = useRef(chapterId);
  chapterRef.current = chapterId;
  // Events seen while the rows were read win over the rows.
  const seenSince = useRef<MediaProgress[]>([]);

  const apply = useCallback((state: RunningMedia, p: MediaProgress): RunningMedia => {
    if (!isKind(p.kind)) return state;
    const has = state[p.kind].has(p.shotId);
    const ends = isEndPhase(p.phase);
    if (ends ? !has : has) return state;
    const set = new Set(state[p.kind]);
    if (ends) set.delete(p.shotId);
    else set.add(p.shotId);
    return { ...state, [p.kind]: set };
  }, []);

  useEffect(() => {
    setRunning(NONE);
    if (chapterId === null) return;
    let live = true;
    seenSince.current = [];
    mediaApi.listChapterMediaTasks(chapterId).then(
      (rows) => {
        if (!live) return;
        setRunning(seenSince.current.reduce(apply, runningFromRows(rows)));
        seenSince.current = [];
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [chapterId, apply]);

  useEvent('media://task-progress', (p) => {
    if (!p) return;
    seenSince.current.push(p);
    setRunning((s) => apply(s, p));
  });

  return running;
}
