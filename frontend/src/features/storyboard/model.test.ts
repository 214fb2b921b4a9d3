// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { StoryboardShot } from '../../api/types';
import { mediaTaskRecord } from '../../test/records';
import {
  batchButtonLabel,
  batchKey,
  imageBatchShots,
  latestResult,
  linkHint,
  moveShot,
  panelButtonLabel,
  phaseLabel,
  shotPromptText,
  taskRunning,
  taskStatusLabel,
  videoBatchShots,
  voiceBatchShots,
  wantsLongVideo,
} from './model';

const task = (status: string, result_path: string | null = null) => mediaTaskRecord(status, { result_path });

const shot = (o: Partial<StoryboardShot>) => ({ id: 1, image_prompt: '', action: '', dialogue: '', narration: '', status: '', image_path: null, ...o }) as StoryboardShot;

describe('labels of media jobs', () => {
  it.each([
    ['pending', '排队中'],
    ['running', '生成中'],
    ['done', '已完成'],
    ['failed', '失败'],
    ['cancelled', '已取消'],
    ['timeout', 'timeout'],
    ['constructor', 'constructor'],
  ])('task status %s reads %s', (status, label) => expect(taskStatusLabel(status)).toBe(label));

  it.each([
    ['submit', '提交中…'],
    ['running', '生成中…'],
    ['done', undefined],
    [null, undefined],
  ])('phase %s reads %s', (phase, label) => expect(phaseLabel(phase)).toBe(label));

  const video = { busy: '生成中…', redo: '重新生成视频', first: '生成视频' };
  it.each([
    ['busy in a phase', { busy: true, phase: 'submit', tasks: [] }, '提交中…'],
    ['busy from a running record', { busy: true, phase: null, tasks: [task('running')] }, '生成中…'],
    ['a failed newest task', { busy: false, phase: null, tasks: [task('failed'), task('done', 'v/a.mp4')] }, '重试'],
    ['a result', { busy: false, phase: null, tasks: [task('done', 'v/a.mp4')] }, '重新生成视频'],
    ['a cancelled job after a result', { busy: false, phase: null, tasks: [task('cancelled'), task('done', 'v/a.mp4')] }, '重新生成视频'],
    ['nothing yet', { busy: false, phase: null, tasks: [] }, '生成视频'],
    ['a done task without a file', { busy: false, phase: null, tasks: [task('done')] }, '生成视频'],
  ])('a panel button with %s', (_n, state, label) => expect(panelButtonLabel(state, video)).toBe(label));

  it('the newest finished file stays after a later failed or cancelled job; a newest running record counts as running', () => {
    expect(latestResult([task('cancelled'), task('failed'), task('done', 'b.mp4'), task('done', 'a.mp4')])).toBe('b.mp4');
    expect(latestResult([task('running')])).toBeNull();
    expect([taskRunning([task('pending')]), taskRunning([task('running'), task('done')]), taskRunning([task('done'), task('running')])]).toEqual([
      true,
      true,
      false,
    ]);
  });
});

describe('the video dialog', () => {
  it.each([
    [{ supports_last_frame: false, next_shot_id: 2, next_shot_has_image: true }, false, '当前视频供应商不支持首尾帧（可换火山方舟 / 海螺 / 智谱）'],
    [{ supports_last_frame: true, next_shot_id: null, next_shot_has_image: false }, false, '本章最后一镜，没有下一镜可衔接'],
    [{ supports_last_frame: true, next_shot_id: 2, next_shot_has_image: false }, false, '下一镜还没出图，先给它出图才能作尾帧'],
    [{ supports_last_frame: true, next_shot_id: 2, next_shot_has_image: true }, true, '以下一镜的出图作尾帧，本镜画面收束到它 —— 转场更连贯，不额外花钱'],
  ])('linking %j', (preview, enabled, hint) => expect(linkHint(preview)).toEqual({ enabled, hint }));

  it.each([
    [0, 5, false],
    [10, 10, false],
    [15, 10, true],
    [10, 8, true],
  ])('a long target of %i over a clip of %i s asks for a long video: %s', (target, duration, long) =>
    expect(wantsLongVideo(target, duration)).toBe(long),
  );
});

describe('chapter batches', () => {
  const shots = [
    shot({ id: 1, image_prompt: '  ', dialogue: '你好', status: 'done', image_path: 'storyboard_images/1.png' }),
    shot({ id: 2, image_prompt: '雨夜', narration: ' ', status: 'failed' }),
    shot({ id: 3, image_prompt: '街角', narration: '他走了', status: 'done', image_path: '' }),
  ];

  it('each batch takes the shots that can take its job', () => {
    expect(imageBatchShots(shots).map((s) => s.id)).toEqual([2, 3]);
    expect(videoBatchShots(shots).map((s) => s.id)).toEqual([1]);
    expect(voiceBatchShots(shots).map((s) => s.id)).toEqual([1, 3]);
  });

  it.each([
    ['image', { done: 1, total: 3 }, false, '出图中 1/3'],
    ['image', null, true, '后台出图中…'],
    ['image', null, false, '全章出图'],
    ['video', { done: 0, total: 2 }, true, '生成视频 0/2'],
    ['video', null, true, '后台生成视频中…'],
    ['video', null, false, '全章生成视频'],
    ['voice', { done: 2, total: 2 }, false, '配音 2/2'],
    ['voice', null, true, '后台配音中…'],
    ['voice', null, false, '全章配音'],
  ] as const)('a %s button with counts %j and key %s reads %s', (kind, progress, key, label) =>
    expect(batchButtonLabel(kind, progress, key)).toBe(label),
  );

  it('keys name the chapter', () => {
    expect([batchKey('image', 7), batchKey('video', 7), batchKey('voice', 7)]).toEqual(['img:7', 'vid:7', 'aud:7']);
  });
});

describe('shots', () => {
  it.each([
    [{ image_prompt: ' 雨夜街头 ', action: ' 回头 ' }, '雨夜街头，回头'],
    [{ image_prompt: '', action: '回头' }, '回头'],
    [{ image_prompt: ' ', action: '\n' }, ''],
  ])('the copied prompt of %j is %s', (s, text) => expect(shotPromptText(s)).toBe(text));

  it.each([
    [0, -1, [1, 2, 3]],
    [0, 1, [2, 1, 3]],
    [2, -1, [1, 3, 2]],
    [2, 1, [1, 2, 3]],
  ] as const)('moving shot %i by %i gives %j', (index, dir, order) => expect(moveShot([1, 2, 3], index, dir)).toEqual(order));
});
