import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../api/transport';
import type { StoryboardShot } from '../api/types';
import { saveShot, shotInput } from './shotInput';

afterEach(() => setTransport(null));

const stored: StoryboardShot = {
  id: 7,
  project_id: 1,
  chapter_id: 2,
  shot_no: 3,
  order_index: 5,
  scene: '客栈',
  shot_type: '近景',
  visual_kind: '',
  characters: ['林风', '苏婉'],
  action: '推门而入',
  dialogue: '掌柜的！',
  narration: '夜色已深。',
  emotion: '紧张',
  camera: '推镜',
  angle: '平视',
  composition: '对称',
  lens: '标准',
  lighting: '侧光',
  speaker: '林风',
  image_prompt: '古风客栈，烛光',
  negative_prompt: '文字',
  notes: '备注',
  image_path: 'storyboard_images/7.png',
  status: 'done',
  seed: null,
  created_at: '2024-01-01 10:00:00',
  updated_at: '2024-01-01 10:00:00',
};

// The keys update_storyboard_shot reads from its input that a page may not leave out without losing text.
const WRITTEN_EMPTY_WHEN_ABSENT = ['scene', 'shot_type', 'action', 'dialogue', 'narration', 'image_prompt', 'negative_prompt', 'notes', 'characters'];

describe('the whole input of a stored shot', () => {
  it('carries every current value, and no order', () => {
    const input = shotInput(stored);
    for (const key of WRITTEN_EMPTY_WHEN_ABSENT) expect(input, key).toHaveProperty(key, stored[key as keyof StoryboardShot]);
    expect(input).not.toHaveProperty('order_index');
    expect(input).toMatchObject({ project_id: 1, chapter_id: 2, shot_no: 3, speaker: '林风', lighting: '侧光', visual_kind: '' });
  });

  it.each([
    ['a select', { shot_type: '特写' }],
    ['a typed text', { narration: '' }],
    ['the characters', { characters: ['苏婉'] }],
  ])('applies one edit (%s) and keeps every other field', (_name, edit) => {
    expect(shotInput(stored, edit)).toEqual({ ...shotInput(stored), ...edit });
  });

  it('fills an absent kind of picture with empty text', () => {
    const { visual_kind: _, ...old } = stored;
    expect(shotInput(old as StoryboardShot).visual_kind).toBe('');
  });

  it('saves through update_storyboard_shot with the shot id and the whole input', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    const t: Transport = {
      name: 'ipc',
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return null;
      },
      listen: async () => () => {},
      service: async () => null,
      convertFileSrc: (p) => p,
    };
    setTransport(t);
    await saveShot(stored, { dialogue: '走！' });
    expect(calls).toEqual([['update_storyboard_shot', { id: 7, input: shotInput(stored, { dialogue: '走！' }) }]]);
  });
});
