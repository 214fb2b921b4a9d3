// The chapter's media task rows, read once when a list layout opens a chapter and handed to the cards' picture,
// clip and voice-over panels as they are first drawn, so a card drawn reads nothing of its own (it read three
// lists before, each a call and a draw of its panel). The rows of a shot and kind are handed out once, and only
// while nothing has said they changed since the read: a progress event of that shot and kind drops them, a
// later read of the shot list drops them all. A panel handed nothing reads its own rows, as it does after that.
import { createContext, useContext, useEffect, useRef, useState } from 'react';
import { mediaApi, type MediaTask } from '../../api';
import { useEvent } from '../../hooks/useEvent';

const keyOf = (shotId: number, kind: string) => `${kind}:${shotId}`;

// Rows come newest first; each shot and kind keeps that order.
function byShotAndKind(rows: readonly MediaTask[]): Map<string, MediaTask[]> {
  const out = new Map<string, MediaTask[]>();
  for (const t of rows) {
    const key = keyOf(t.shot_id, t.kind);
    const list = out.get(key);
    if (list) list.push(t);
    else out.set(key, [t]);
  }
  return out;
}

export class ChapterTasks {
  private readonly rows: Promise<Map<string, MediaTask[]> | null>;
  private readonly handed = new Set<string>();
  private readonly dropped = new Set<string>();
  private allDropped = false;

  constructor(read: Promise<readonly MediaTask[]>) {
    this.rows = read.then(byShotAndKind, () => null);
  }

  // The shot's rows of a kind as the chapter's read gave them, or null when the panel must read its own.
  async take(shotId: number, kind: string): Promise<MediaTask[] | null> {
    const key = keyOf(shotId, kind);
    if (this.allDropped || this.dropped.has(key) || this.handed.has(key)) return null;
    this.handed.add(key);
    const rows = await this.rows;
    // Dropped while the read was on its way: the rows may be older than what the event said.
    if (!rows || this.allDropped || this.dropped.has(key)) return null;
    return rows.get(key) ?? [];
  }

  drop(shotId: number, kind: string): void {
    this.dropped.add(keyOf(shotId, kind));
  }

  dropAll(): void {
    this.allDropped = true;
  }
}

// What the list's panels take their first rows from; none outside a list layout.
export const ChapterTaskSource = createContext<ChapterTasks | null>(null);
export const useChapterTaskSource = () => useContext(ChapterTaskSource);

// The rows of the chapter shown, read at each chapter change. `listReads` counts the shot list's reads: the
// first read of a chapter's shots comes with these rows, any later one drops them.
export function useChapterTasks(chapterId: number | null, listReads: number): ChapterTasks | null {
  const [tasks, setTasks] = useState<ChapterTasks | null>(null);
  const readsNow = useRef(listReads);
  readsNow.current = listReads;
  const readsAtOpen = useRef(listReads);
  useEffect(() => {
    readsAtOpen.current = readsNow.current;
    setTasks(chapterId === null ? null : new ChapterTasks(mediaApi.listChapterMediaTasks(chapterId)));
  }, [chapterId]);
  useEffect(() => {
    if (listReads > readsAtOpen.current + 1) tasks?.dropAll();
  }, [listReads, tasks]);
  useEvent('media://task-progress', (p) => {
    if (p) tasks?.drop(p.shotId, p.kind);
  });
  return tasks;
}
