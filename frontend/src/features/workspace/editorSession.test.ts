import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LongText } from '../../api/longText';
import type { Chapter } from '../../api/types';
import { countWords } from '../../lib/wordCount';
import { chapterRecord } from '../../test/records';
import { EditorSession, leftDraft, type EditorDeps } from './editorSession';

interface Harness {
  session: EditorSession;
  saved: { id: number; title: string; content?: string }[];
  // The texts as the session handed them over (a string, or the editor's document).
  sent: unknown[];
  asks: { base?: string; fields: string[]; keep?: boolean }[];
  digests: string[];
  snapshots: number[];
  errors: unknown[];
  chapters: Chapter[];
  fail: { next: boolean };
  clock: { now: number };
}

// A text handed over as the editor's document is read in slices, as the transport reads it.
const textOf = (c: string | LongText) => (c instanceof LongText ? c.slice(0, c.length) : c);

function harness(chapters: Chapter[]): Harness {
  const h = { saved: [], sent: [], asks: [], digests: [], snapshots: [], errors: [], chapters, fail: { next: false }, clock: { now: 0 } } as unknown as Harness;
  const deps: EditorDeps = {
    updateChapter: async (id, input, ask) => {
      if (h.fail.next) {
        h.fail.next = false;
        throw { code: 'DATABASE_ERROR', message: '数据库错误: locked' };
      }
      h.sent.push(input.content);
      const saved: Harness['saved'][number] = { id, title: input.title };
      if (input.content !== undefined) saved.content = textOf(input.content);
      h.saved.push(saved);
      h.asks.push(ask);
      // The back end answers the digest of what it stored: here the save's number.
      const digest = `d${h.saved.length}`;
      h.digests.push(digest);
      return { word_count: countWords(textOf(input.content ?? '')), digest, kept_version_id: null, other_writer: false };
    },
    snapshot: async (id) => {
      h.snapshots.push(id);
      return null;
    },
    chapters: () => h.chapters,
    patchChapter: (id, fields) => {
      h.chapters = h.chapters.map((c) => (c.id === id ? { ...c, ...fields } : c));
    },
    reportError: (e) => h.errors.push(e),
    now: () => h.clock.now,
  };
  h.session = new EditorSession(deps);
  return h;
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('editor session', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves 800 ms after the last edit, to the chapter it was started for', async () => {
    const a = chapterRecord({ id: 1, content: '甲' });
    const h = harness([a, chapterRecord({ id: 2, content: '乙' })]);
    h.session.open(a);
    h.session.typed(() => '甲一');
    vi.advanceTimersByTime(500);
    h.session.typed(() => '甲一二');
    vi.advanceTimersByTime(799);
    expect(h.saved).toEqual([]);
    expect(h.session.status).toBe('dirty');
    vi.advanceTimersByTime(1);
    await settle();
    expect(h.saved).toEqual([{ id: 1, title: '第1章', content: '甲一二' }]);
    expect(h.session.status).toBe('saved');
    expect(h.chapters[0].word_count).toBe(3);
  });

  it('sends the text only when it differs from the one stored: typed and taken back, or saved already', async () => {
    const a = chapterRecord({ id: 1, content: '甲' });
    const h = harness([a]);
    h.session.open(a);
    h.session.typed(() => '甲一');
    h.session.typed(() => '甲');
    expect(await h.session.flush()).toBe(true);
    expect(h.saved).toEqual([]);
    expect([h.session.status, h.session.unsaved]).toEqual(['saved', false]);
    h.session.typed(() => '甲二');
    await h.session.flush();
    h.session.typed(() => '甲二');
    await h.session.flush();
    h.session.setTitle('新题');
    h.session.typed(() => '甲二');
    await h.session.flush();
    expect(h.saved).toEqual([
      { id: 1, title: '第1章', content: '甲二' },
      { id: 1, title: '新题' },
    ]);
  });

  it("follows the word count through the editor's changes and sends a long document without making its whole text", async () => {
    const a = chapterRecord({ id: 1, content: '甲 乙\n' });
    const h = harness([a]);
    h.session.open(a);
    expect(h.session.words).toBe(2);
    // The editor's document: its whole text is made only when asked for.
    let made = 0;
    const doc = (text: string) => ({
      length: text.length,
      sliceString: (from: number, to = text.length) => text.slice(from, to),
      toString: () => {
        made++;
        return text;
      },
    });
    h.session.typed(doc('甲 乙\n丙'), 1);
    h.session.typed(doc('甲 乙\n丙 😀'), 1);
    expect(h.session.words).toBe(4);
    await h.session.flush();
    expect(made).toBe(0);
    expect(h.sent[0]).toBeInstanceOf(LongText);
    expect(h.saved).toEqual([{ id: 1, title: '第1章', content: '甲 乙\n丙 😀' }]);
    // A change without its figure (or made by the page) is counted from the text.
    h.session.typed(() => '甲乙丙丁戊');
    expect(h.session.words).toBe(5);
    h.session.change({ from: 0, to: 1, insert: '  ' });
    expect(h.session.words).toBe(4);
    // Typed back to the stored length: the texts are compared; the stored one is not sent again, another is.
    h.session.typed(doc('甲 乙\n丙 😀'));
    await h.session.flush();
    expect(h.saved).toHaveLength(1);
    h.session.typed(doc('甲 乙\n丁 😀'), 0);
    await h.session.flush();
    expect(h.saved[1]).toEqual({ id: 1, title: '第1章', content: '甲 乙\n丁 😀' });
  });

  it('a flush before another chapter opens stores the left chapter first and cancels its timer', async () => {
    const [a, b] = [chapterRecord({ id: 1 }), chapterRecord({ id: 2, content: 'b' })];
    const h = harness([a, b]);
    h.session.open(a);
    h.session.typed(() => 'a');
    expect(await h.session.flush()).toBe(true);
    h.session.open(b);
    vi.advanceTimersByTime(2000);
    await settle();
    expect(h.saved).toEqual([{ id: 1, title: '第1章', content: 'a' }]);
  });

  it('a failed save keeps the edits and the dirty mark; the next flush stores them', async () => {
    const a = chapterRecord({ id: 1 });
    const h = harness([a]);
    h.session.open(a);
    h.session.typed(() => '要保住的字');
    h.fail.next = true;
    expect(await h.session.flush()).toBe(false);
    expect(h.errors).toHaveLength(1);
    expect([h.session.status, h.session.unsaved, h.session.text]).toEqual(['dirty', true, '要保住的字']);
    expect(await h.session.flush()).toBe(true);
    expect(h.saved.at(-1)?.content).toBe('要保住的字');
    expect(h.session.status).toBe('saved');
  });

  it('an edit made while a save runs stays unsaved and dirty', async () => {
    const a = chapterRecord({ id: 1 });
    const h = harness([a]);
    h.session.open(a);
    h.session.typed(() => '一');
    const first = h.session.flush();
    h.session.typed(() => '一二');
    await first;
    expect([h.session.status, h.session.unsaved]).toEqual(['dirty', true]);
  });

  it.each([
    ['799 words added within five minutes', 799, 60_000, 0],
    ['800 words added', 800, 60_000, 1],
    ['a few words five minutes after opening', 3, 300_000, 1],
  ])('automatic snapshot: %s', async (_case, words, at, snaps) => {
    const a = chapterRecord({ id: 1, word_count: 0 });
    const h = harness([a]);
    h.session.open(a);
    h.clock.now = at;
    h.session.typed(() => '字'.repeat(words));
    await h.session.flush();
    await settle();
    expect(h.snapshots).toHaveLength(snaps);
  });

  it('a save of a chapter no longer in the list stores nothing', async () => {
    const a = chapterRecord({ id: 1 });
    const h = harness([]);
    h.session.open(a);
    h.session.typed(() => 'x');
    expect(await h.session.flush()).toBe(true);
    expect(h.saved).toEqual([]);
  });

  it('edits a page left unsaved come back when the chapter opens again', async () => {
    const a = chapterRecord({ id: 7, content: '旧' });
    const h = harness([a]);
    h.session.open(a);
    h.session.typed(() => '旧新');
    h.fail.next = true;
    h.session.leave();
    await settle();
    expect(leftDraft(7)?.text).toBe('旧新');
    const again = harness([a]);
    again.session.open(a);
    expect([again.session.text, again.session.status, leftDraft(7)]).toEqual(['旧新', 'dirty', undefined]);
    vi.advanceTimersByTime(800);
    await settle();
    expect(again.saved).toEqual([{ id: 7, title: '第7章', content: '旧新' }]);
  });

  it('text changed by the page: range replacement and the content-changed mark', () => {
    const a = chapterRecord({ id: 1, content: 'AAA BBB CCC' });
    const h = harness([a]);
    const seen: unknown[] = [];
    h.session.onChange((c) => seen.push(c));
    h.session.open(a);
    h.session.change({ from: 4, to: 7, insert: 'bbb' });
    expect(h.session.text).toBe('AAA bbb CCC');
    expect(h.session.contentChanged).toBe(true);
    expect(seen).toEqual([null, { from: 4, to: 7, insert: 'bbb' }]);
  });

  it('a save carries only what the writer changed, with the digest of the text it was made from', async () => {
    const a = { ...chapterRecord({ id: 1, content: '正文', volume: '卷一', outline: '纲' }), digest: 'loaded' };
    const h = harness([a]);
    h.session.open(a);
    h.session.setTitle('新题');
    await h.session.flush();
    h.session.typed(() => '正文续');
    await h.session.flush();
    h.session.typed(() => '正文续二');
    h.session.setTitle('又一题');
    await h.session.flush();
    expect(h.saved).toEqual([
      { id: 1, title: '新题' },
      { id: 1, title: '新题', content: '正文续' },
      { id: 1, title: '又一题', content: '正文续二' },
    ]);
    // The first save is based on the text as loaded; each later one on what the one before stored.
    expect(h.asks).toEqual([
      { base: 'loaded', fields: ['title'], keep: undefined },
      { base: 'd1', fields: ['content'], keep: undefined },
      { base: 'd2', fields: ['title', 'content'], keep: undefined },
    ]);
  });

  it('no save while an input method composes; the commit is saved 800 ms later', async () => {
    const a = chapterRecord({ id: 1, content: '写的' });
    const h = harness([a]);
    h.session.open(a);
    h.session.compose(true);
    h.session.typed(() => '写的lin');
    vi.advanceTimersByTime(5000);
    await settle();
    expect(h.saved).toEqual([]);
    h.session.typed(() => '写的林');
    h.session.compose(false);
    vi.advanceTimersByTime(800);
    await settle();
    expect(h.saved).toEqual([{ id: 1, title: '第1章', content: '写的林' }]);
  });

  it('edits of a page that went away before its save answered come back from storage at the next start', async () => {
    const a = { ...chapterRecord({ id: 9, content: '旧' }), digest: 'loaded' };
    const h = harness([a]);
    h.session.open(a);
    h.session.typed(() => '旧，刚打的字');
    h.fail.next = true;
    h.session.hide();
    await settle();
    const again = harness([a]);
    again.session.open(a);
    expect([again.session.text, again.session.status]).toEqual(['旧，刚打的字', 'dirty']);
    vi.advanceTimersByTime(800);
    await settle();
    expect(again.saved).toEqual([{ id: 9, title: '第9章', content: '旧，刚打的字' }]);
    // Still based on the text that was loaded: a change made elsewhere meanwhile is kept by the back end.
    expect(again.asks[0].base).toBe('loaded');
    // Stored: a later start has nothing to take up.
    const third = harness([{ ...a, content: '旧，刚打的字' }]);
    third.session.open({ ...a, content: '旧，刚打的字' });
    expect(third.session.status).toBe('saved');
  });
});
