// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { mediaApi, storyboardApi } from './index';
import { setTransport, type Transport } from './transport';

afterEach(() => setTransport(null));

// Shots as the back end writes them: the first without a kind of picture (the key is left out), the second with one.
const plain = { id: 1, shot_type: '近景' };
const kinded = { id: 2, shot_type: '全景', visual_kind: '图表' };

function answering(value: unknown) {
  const t: Transport = {
    name: 'ipc',
    invoke: async () => value,
    listen: async () => () => {},
    service: async () => null,
    convertFileSrc: (p) => p,
  };
  setTransport(t);
}

describe('shots from every wrapper that answers them carry visual_kind', () => {
  it.each([
    ['list', () => storyboardApi.list(9)],
    ['saveFromDraft', () => storyboardApi.saveFromDraft(1, 9, [], true)],
    ['generateChapterImages', () => storyboardApi.generateChapterImages(9)],
  ])('%s', async (_name, run) => {
    answering([plain, kinded]);
    expect(await run()).toEqual([{ ...plain, visual_kind: '' }, kinded]);
  });

  it('generateShotImage', async () => {
    answering(plain);
    expect(await storyboardApi.generateShotImage(1)).toEqual({ ...plain, visual_kind: '' });
    answering(kinded);
    expect(await storyboardApi.generateShotImage(2)).toEqual(kinded);
  });

  it('media tasks are left as they are', async () => {
    answering([{ id: 5, kind: 'video' }]);
    expect(await mediaApi.listTasksForShot(1, 'video')).toEqual([{ id: 5, kind: 'video' }]);
  });
});
