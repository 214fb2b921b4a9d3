// @vitest-environment node
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { OutlineParser, parseOutline, type ParsedOutline } from './parseOutline';

// The table the back end's outline import is checked against too: [volume, title, summary(, stored outline)].
interface Case {
  name: string;
  text: string;
  chapters: string[][];
}
const table: { cases: Case[] } = JSON.parse(
  readFileSync(resolve(__dirname, '../../../../tests/fixtures/outline_lines.json'), 'utf8'),
);

const flat = (p: ParsedOutline) => p.volumes.flatMap((v) => v.chapters.map((c) => [v.name, c.title, c.summary]));

describe('outline lines', () => {
  it.each(table.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const parsed = parseOutline(c.text);
    expect(flat(parsed)).toEqual(c.chapters.map((ch) => ch.slice(0, 3)));
    expect(parsed.total).toBe(c.chapters.length);
  });

  it('groups chapters under the heading that opened them, a repeated name opening a new volume', () => {
    const p = parseOutline('开篇\n# 甲\n一\n二\n# 甲\n三\n###\n四');
    expect(p.volumes.map((v) => [v.name, v.chapters.length])).toEqual([
      ['', 1],
      ['甲', 2],
      ['甲', 1],
      ['', 1],
    ]);
  });
});

describe('reading a streamed outline', () => {
  const all = table.cases.map((c) => c.text).join('\n');

  it('gives the same outline piece by piece as read whole, at every cut', () => {
    for (const size of [1, 3, 7, 50]) {
      const parser = new OutlineParser();
      for (let at = size; at < all.length + size; at += size) {
        const text = all.slice(0, at);
        expect(parser.update(text)).toEqual(parseOutline(text));
      }
    }
  });

  it('starts over when the text is edited before its end, or replaced', () => {
    const parser = new OutlineParser();
    parser.update('# 卷一\n1. 甲|a\n2. 乙|b\n');
    expect(flat(parser.update('# 卷一\n1. 丙|a\n2. 乙|b\n3. 丁'))).toEqual([
      ['卷一', '丙', 'a'],
      ['卷一', '乙', 'b'],
      ['卷一', '丁', ''],
    ]);
    expect(parser.update('')).toEqual({ volumes: [], total: 0 });
    expect(parser.update('新章').total).toBe(1);
  });

  it('leaves earlier answers unchanged', () => {
    const parser = new OutlineParser();
    const first = parser.update('1. 甲\n2. 乙');
    const firstChapters = first.volumes[0].chapters.map((c) => c.title);
    parser.update('1. 甲\n2. 乙丙\n3. 丁\n');
    expect(first.volumes[0].chapters.map((c) => c.title)).toEqual(firstChapters);
  });
});
