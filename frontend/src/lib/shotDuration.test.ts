// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { estimateChapterSeconds, estimateShotSeconds, formatSeconds } from './shotDuration';

describe('shot duration estimate', () => {
  it.each([
    ['10 narration characters', '近景', '一二三四五 六七八九十', 2.75],
    ['narration of blanks only, 全景', '全景', ' \n\u3000', 3.5],
    ['no narration, 全景', '全景', '', 3.5],
    ['no narration, 远景', '远景', '', 3.5],
    ['no narration, 近景', '近景', '', 2.5],
    ['no narration, no shot size', '', '', 2.5],
    ['one character: never below 1.6', '特写', '嗯', 1.6],
    ['50 characters', '中景', '字'.repeat(50), 10.75],
  ])('%s', (_name, shotType, narration, seconds) => {
    expect(estimateShotSeconds({ shot_type: shotType, narration })).toBeCloseTo(seconds, 10);
  });

  it('sums the shots of a chapter', () => {
    const shots = [
      { shot_type: '全景', narration: '' },
      { shot_type: '近景', narration: '' },
      { shot_type: '近景', narration: '一二三四五六七八九十' },
    ];
    expect(estimateChapterSeconds(shots)).toBeCloseTo(8.75, 10);
    expect(estimateChapterSeconds([])).toBe(0);
  });

  it.each([
    [2.75, '2.8s'],
    [3.5, '3.5s'],
    [59.94, '59.9s'],
    [59.96, '1分0秒'],
    [60, '1分0秒'],
    [75, '1分15秒'],
    [75.4, '1分15秒'],
    [119.6, '2分0秒'],
    [600, '10分0秒'],
  ])('formatSeconds(%d) = %s', (value, text) => {
    expect(formatSeconds(value)).toBe(text);
  });
});
