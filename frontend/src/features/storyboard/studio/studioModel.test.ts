// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { mediaTaskRecord } from '../../../test/records';
import {
  focusAfterDelete,
  keptFocus,
  mediaFacts,
  moveTo,
  nameGradientIndex,
  nameInitial,
  nextShotPlace,
  overlayText,
  stepFocus,
} from './studioModel';

const ids = (...xs: number[]) => xs.map((id) => ({ id }));

describe('portrait of a character without a picture', () => {
  // Expected values worked out from h = h * 31 + code over UTF-16 code units, mod 2^32, then mod 6.
  it.each([
    ['', 0],
    ['a', 1],
    ['abc', 0],
    ['林远', 5],
    ['老人', 3],
    ['白鸦', 1],
    // Wraps past 32 bits more than once.
    ['Alexander the Great of Macedon', 0],
    // A surrogate pair counts as two code units.
    ['😀', 1],
  ])('gradient of %j is number %i', (name, n) => expect(nameGradientIndex(name)).toBe(n));

  it.each([
    ['  林远 ', '林'],
    ['', '?'],
    ['   ', '?'],
    ['😀笑', '😀'],
  ])('initial of %j is %j', (name, letter) => expect(nameInitial(name)).toBe(letter));
});

describe('a shot added at the end', () => {
  it.each([
    ['an empty chapter', [], { shot_no: 1, order_index: 0 }],
    [
      'numbers 1, 2, 3, 4 and 7',
      [1, 2, 3, 4, 7].map((n, i) => ({ shot_no: n, order_index: i })),
      { shot_no: 8, order_index: 5 },
    ],
    [
      'numbers and places out of order',
      [
        { shot_no: 2, order_index: 9 },
        { shot_no: 7, order_index: 0 },
        { shot_no: 1, order_index: 3 },
      ],
      { shot_no: 8, order_index: 10 },
    ],
  ])('%s', (_, shots, next) => expect(nextShotPlace(shots)).toEqual(next));
});

describe('moving a shot from position a to position b', () => {
  const list = ['1', '2', '3', '4', '5'];
  it.each([
    [4, 1, ['1', '5', '2', '3', '4']],
    [0, 4, ['2', '3', '4', '5', '1']],
    [1, 2, ['1', '3', '2', '4', '5']],
    [2, 2, null],
    [-1, 2, null],
    [1, 5, null],
    [5, 0, null],
    [1.5, 0, null],
  ])('%i to %i', (from, to, out) => {
    expect(moveTo(list, from, to)).toEqual(out);
    expect(list).toEqual(['1', '2', '3', '4', '5']);
  });
});

describe('focus', () => {
  it.each([
    ['kept while the shot is there', ids(1, 2, 3), 2, 2],
    ['the first when it is gone', ids(4, 5), 2, 4],
    ['the first when there was none', ids(4, 5), null, 4],
    ['none for an empty list', [], 3, null],
  ])('after a load: %s', (_, shots, focus, out) => expect(keptFocus(shots, focus)).toBe(out));

  it.each([
    ['the first of three: the new first', ids(1, 2, 3), 1, 2],
    ['the middle: the one before', ids(1, 2, 3), 2, 1],
    ['the last: the one before', ids(1, 2, 3), 3, 2],
    ['the only shot: none', ids(1), 1, null],
  ])('after deleting %s', (_, shots, id, out) => expect(focusAfterDelete(shots, id)).toBe(out));

  it.each([
    [ids(1, 2, 3), 2, -1, 1],
    [ids(1, 2, 3), 1, -1, 1],
    [ids(1, 2, 3), 3, 1, 3],
    [ids(1, 2, 3), 2, 1, 3],
    [[], null, 1, null],
  ] as const)('a step from %j at %j by %i', (shots, focus, dir, out) => expect(stepFocus(shots, focus, dir)).toBe(out));
});

describe('the inspector', () => {
  it('takes the newest status and the first done file', () => {
    const tasks = [
      mediaTaskRecord('running'),
      mediaTaskRecord('failed'),
      mediaTaskRecord('done', { result_path: 'storyboard_videos/b.mp4' }),
      mediaTaskRecord('done', { result_path: 'storyboard_videos/a.mp4' }),
    ];
    expect(mediaFacts(tasks)).toEqual({ status: 'running', path: 'storyboard_videos/b.mp4' });
    expect(mediaFacts([])).toEqual({ status: null, path: null });
  });

  it.each([
    ['submit', '提交中…'],
    ['running', '生成中…'],
    [null, '生成中…'],
    ['续写第 2 段', '续写第 2 段'],
  ])('overlay text for phase %j', (phase, text) => expect(overlayText(phase)).toBe(text));
});
