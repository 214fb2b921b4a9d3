// @vitest-environment node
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

describe('the input of a save', () => {
  it.each([
    ['a select', { shot_type: '特写' }],
    ['a typed text emptied', { narration: '' }],
    ['the characters', { characters: ['苏婉'] }],
    ['two fields', { dialogue: '走！', lens: '长焦' }],
  ])('carries the work, the chapter and the edit alone (%s)', (_name, edit) => {
    expect(shotInput(stored, edit)).toEqual({ project_id: 1, chapter_id: 2, ...edit });
  });

  it('never shares the edited character list', () => {
    const characters = ['林风'];
    const input = shotInput(stored, { characters });
    characters.push('苏婉');
    expect(input.characters).toEqual(['林风']);
  });

  it('saves through update_storyboard_shot with the shot id and only the changed fields', async () => {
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
    expect(calls).toEqual([['update_storyboard_shot', { id: 7, input: { project_id: 1, chapter_id: 2, dialogue: '走！' } }]]);
  });
});
