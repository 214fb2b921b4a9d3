import { describe, expect, it } from 'vitest';
import type { MediaTask } from '../../api/types';
import { mediaTaskRecord } from '../../test/records';
import { ChapterTasks } from './chapterTasks';

const row = (id: number, shot_id: number, kind: string) => mediaTaskRecord('done', { id, shot_id, kind });
// The chapter's rows, newest first, as the back end lists them.
const ROWS: MediaTask[] = [row(9, 2, 'video'), row(8, 1, 'image'), row(7, 2, 'video'), row(6, 1, 'tts'), row(5, 1, 'image')];
const ids = (l: MediaTask[] | null) => l?.map((t) => t.id) ?? null;

describe('the chapter rows handed to the panels', () => {
  it('hands each shot its rows of a kind in the listed order, an empty list for none, and each only once', async () => {
    const tasks = new ChapterTasks(Promise.resolve(ROWS));
    expect(ids(await tasks.take(1, 'image'))).toEqual([8, 5]);
    expect(ids(await tasks.take(2, 'video'))).toEqual([9, 7]);
    expect(ids(await tasks.take(1, 'tts'))).toEqual([6]);
    expect(ids(await tasks.take(2, 'tts'))).toEqual([]);
    // Drawn again later: the panel reads its own.
    expect(await tasks.take(1, 'image')).toBeNull();
  });

  it.each([
    ['a progress event of the shot and kind before the take', (t: ChapterTasks) => t.drop(1, 'image'), 'before'],
    ['a progress event while the read is on its way', (t: ChapterTasks) => t.drop(1, 'image'), 'during'],
    ['a later read of the shot list', (t: ChapterTasks) => t.dropAll(), 'before'],
    ['a later read of the shot list while the read is on its way', (t: ChapterTasks) => t.dropAll(), 'during'],
  ])('hands nothing after %s', async (_name, drop, when) => {
    let answer: (rows: MediaTask[]) => void = () => {};
    const tasks = new ChapterTasks(new Promise((r) => (answer = r)));
    if (when === 'before') drop(tasks);
    const taken = tasks.take(1, 'image');
    if (when === 'during') drop(tasks);
    answer(ROWS);
    expect(await taken).toBeNull();
  });

  it('a dropped shot leaves the others their rows; a failed read hands nothing', async () => {
    const tasks = new ChapterTasks(Promise.resolve(ROWS));
    tasks.drop(1, 'image');
    expect(ids(await tasks.take(2, 'video'))).toEqual([9, 7]);
    expect(ids(await tasks.take(1, 'tts'))).toEqual([6]);
    const failed = new ChapterTasks(Promise.reject(new Error('busy')));
    expect(await failed.take(2, 'video')).toBeNull();
  });
});
