// A shot's media tasks of one kind, newest first, and the phase of its running job as the back end reports it.
// Reading the tasks fails silently: the previous list stays. In a list layout a panel's first rows come from the
// chapter's one read of them (chapterTasks.ts) when it still holds them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { mediaApi, type MediaTask } from '../../api';
import { useEvent } from '../../hooks/useEvent';
import { useChapterTaskSource } from './chapterTasks';
import { isEndPhase } from './model';

const PHASE_SHOWN_AFTER_END_MS = 1500;
// One empty list, so a panel that has none yet is not drawn again for a new one.
const NO_TASKS: MediaTask[] = [];

export interface ShotTasks {
  tasks: MediaTask[];
  phase: string | null;
  // What a running job says of its progress (a long clip: the segment it makes), else null.
  detail: string | null;
  setPhase: (phase: string | null) => void;
  reload: () => Promise<void>;
}

// `follow`: the tasks follow the progress events (a job's end reads them again and clears the phase 1.5 s later).
// `refresh`: another read whenever it changes.
export function useShotTasks(shotId: number, kind: string, follow: boolean, refresh: unknown): ShotTasks {
  const [tasks, setTasks] = useState<MediaTask[]>(NO_TASKS);
  const [phase, setPhaseState] = useState<string | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  const live = useRef(true);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const current = useRef(shotId);
  current.current = shotId;

  const stopTimer = () => {
    if (clearTimer.current) clearTimeout(clearTimer.current);
    clearTimer.current = null;
  };
  const setPhase = useCallback((p: string | null) => {
    stopTimer();
    setPhaseState(p);
    setDetail(null);
  }, []);

  const reload = useCallback(async () => {
    const id = shotId;
    try {
      const list = await mediaApi.listTasksForShot(id, kind);
      if (live.current && current.current === id) setTasks(list.length === 0 ? NO_TASKS : list);
    } catch {
      // the previous records stay
    }
  }, [shotId, kind]);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      stopTimer();
    };
  }, []);

  useEffect(() => {
    setTasks(NO_TASKS);
    setPhaseState(null);
    setDetail(null);
  }, [shotId]);

  const source = useChapterTaskSource();
  // The shot whose first rows were asked of the chapter's read.
  const firstOf = useRef<number | null>(null);
  useEffect(() => {
    if (!source || firstOf.current === shotId) {
      void reload();
      return;
    }
    firstOf.current = shotId;
    const id = shotId;
    void source.take(id, kind).then((list) => {
      if (list === null) return reload();
      if (live.current && current.current === id) setTasks(list.length === 0 ? NO_TASKS : list);
    });
  }, [reload, refresh, source, shotId, kind]);

  useEvent('media://task-progress', (p) => {
    if (!follow || !p || p.shotId !== shotId || p.kind !== kind) return;
    stopTimer();
    setPhaseState(p.phase);
    // The polls of a segment say nothing: the segment's own text stays until the next one.
    setDetail((d) => (p.phase === 'running' ? p.error || d : null));
    if (isEndPhase(p.phase)) {
      void reload();
      clearTimer.current = setTimeout(() => live.current && setPhaseState(null), PHASE_SHOWN_AFTER_END_MS);
    }
  });

  return { tasks, phase, detail, setPhase, reload };
}
