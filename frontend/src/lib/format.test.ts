// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatWan, formatWordCount, relativeTime } from './format';
import { countWords } from './wordCount';

describe('word counts', () => {
  it.each([
    ['', 0],
    ['  \n\t ', 0],
    ['第一章 风起', 5],
    ['a b\u3000c\u00a0d', 4],
    ['𠀀字', 2],
    ['hello, world!', 12],
  ])('countWords(%j) = %i', (text, n) => {
    expect(countWords(text)).toBe(n);
  });

  it.each([
    [0, '0 字'],
    [9_999, '9999 字'],
    [10_000, '1.0 万字'],
    [12_345, '1.2 万字'],
    [1_234_567, '123.5 万字'],
  ])('formatWordCount(%i) = %s', (n, text) => {
    expect(formatWordCount(n)).toBe(text);
  });

  it.each([
    [0, '0.0'],
    [9_999, '1.0'],
    [450, '0.0'],
    [1_250_000, '125.0'],
  ])('formatWan(%i) = %s', (n, text) => {
    expect(formatWan(n)).toBe(text);
  });
});

describe('relative time of a stored local time', () => {
  const stamp = '2024-03-31 12:00:00';
  const at = new Date(2024, 2, 31, 12, 0, 0).getTime();
  const min = 60_000;
  const hour = 60 * min;
  const day = 24 * hour;
  it.each([
    ['the same moment', 0, '刚刚'],
    ['59,999 ms', 59_999, '刚刚'],
    ['a time in the future', -5 * hour, '刚刚'],
    ['60,000 ms', 60_000, '1 分钟前'],
    ['59 minutes 59 s', hour - 1000, '59 分钟前'],
    ['1 hour', hour, '1 小时前'],
    ['23 hours', 23 * hour, '23 小时前'],
    ['24 hours', day, '昨天'],
    ['25 hours', 25 * hour, '昨天'],
    ['2 days', 2 * day, '2 天前'],
    ['29 days', 29 * day, '29 天前'],
    ['30 days', 30 * day, '2024-03-31'],
    ['31 days', 31 * day, '2024-03-31'],
  ])('%s ago', (_name, ago, text) => {
    expect(relativeTime(stamp, at + ago)).toBe(text);
  });

  it('shows a text that is no time as it is', () => {
    expect(relativeTime('不是时间', at)).toBe('不是时间');
    expect(relativeTime('', at)).toBe('');
  });
});
