// The open chapter as it is being edited: its title and text, the save cycle (saved → dirty → saving → saved,
// or dirty again after a failure), the timer bound to the chapter it was started for, the automatic snapshots
// and the marks the page reads (unsaved, content changed). Kept outside React: typing into a long chapter must
// cost a keystroke, not a render of the page, so parts of the page subscribe to what they show.
import { LongText, type TextSource } from '../../api/longText';
import type { ChapterHead, ChapterSaved, ListedChapter } from '../../api/types';
import { countWords } from '../../lib/wordCount';
import { SAVE_DELAY_MS, savedTitle, snapshotDue, type SnapshotBaseline } from './model';

export type SaveStatus = 'saved' | 'dirty' | 'saving';

export interface EditorDeps {
  // Writes only `ask.fields` of the input; with `ask.base` the back end keeps another writer's text as a
  // version before it is replaced, and says so.
  updateChapter: (
    id: number,
    input: { project_id: number; title: string; content?: string | LongText },
    ask: { base?: string; fields: string[]; keep?: boolean },
  ) => Promise<ChapterSaved | null>;
  snapshot: (chapterId: number, source: string) => Promise<unknown>;
  chapters: () => readonly ChapterHead[];
  patchChapter: (id: number, fields: Partial<ChapterHead>) => void;
  reportError: (e: unknown) => void;
  // Another writer's text was kept as a version by this save (their words are in the history).
  otherWriterKept?: (chapterId: number) => void;
  now: () => number;
}

// A change of the text made by the page (AI insertion or replacement, opening a chapter), which a shown editor
// applies to what it shows.
export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

type Listener = () => void;

// Edits not yet stored when a page was left, by chapter: a save that fails after the page is gone keeps them
// here, and the next page that opens the chapter takes them up again. `base`: the digest of the stored text
// they were made from; `titleChanged` / `textChanged`: what the writer changed.
export interface Draft {
  title: string;
  text: string;
  base?: string;
  titleChanged?: boolean;
  textChanged?: boolean;
}
const leftDrafts = new Map<number, Draft>();

export function leftDraft(chapterId: number): Draft | undefined {
  return leftDrafts.get(chapterId);
}

// Drafts outlive the page too: a reload or an exit that comes before the save has answered finds them in
// local storage at the next start. Best effort: a text beyond the storage's room is not kept there.
const DRAFT_KEY = 'tessalycomic.draft.';

function storedDraft(chapterId: number): Draft | undefined {
  try {
    const raw = localStorage.getItem(DRAFT_KEY + chapterId);
    if (!raw) return undefined;
    const d = JSON.parse(raw) as Draft;
    return typeof d?.text === 'string' && typeof d?.title === 'string' ? d : undefined;
  } catch {
    return undefined;
  }
}

function keepDraft(chapterId: number, d: Draft): void {
  try {
    localStorage.setItem(DRAFT_KEY + chapterId, JSON.stringify(d));
  } catch {
    // no room: the save in flight is all there is
  }
}

function dropStoredDraft(chapterId: number): void {
  try {
    localStorage.removeItem(DRAFT_KEY + chapterId);
  } catch {
    // nothing kept
  }
}

export class EditorSession {
  chapterId: number | null = null;
  title = '';
  status: SaveStatus = 'saved';
  unsaved = false;
  contentChanged = false;
  baseline: SnapshotBaseline = { at: 0, words: 0 };
  // The last selection of the text (offsets into the text) and the text it holds.
  selection = { start: 0, end: 0 };
  selectedText = '';
  private selectionListeners = new Set<Listener>();
  private editListeners = new Set<(opened: boolean) => void>();
  // The text is read from the editor only when someone needs it: a keystroke in a long chapter leaves the
  // editor's document (or a reader of it) here instead of copying the whole text, and a save sends the document
  // itself, a slice at a time.
  private textValue = '';
  private textReader: (() => string) | null = null;
  private textSource: TextSource | null = null;
  // The open chapter's text as last stored (opened or saved): a save whose text is that one sends no text.
  private storedText: string | LongText | null = null;
  // The word count of the text, kept up to date from the editor's changes: counting a chapter of millions of
  // characters again after every pause in typing would hold the page each time. Counted from the text when a
  // change came without its figure.
  private wordCount = 0;
  private wordsKnown = true;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private edits = 0;
  // What the writer changed since the last save (a save writes only those fields).
  private titleChanged = false;
  private textChanged = false;
  // The digest of the stored text the editor's text was made from, per chapter: handed back with each save.
  private bases = new Map<number, string>();
  // An input method is composing: its half-typed letters are not saved; the save follows the commit.
  private composing = false;
  private saving = 0;
  // Digests of texts this page stored lately: their announcements are this page's own writes.
  private own: string[] = [];
  private queue: Promise<unknown> = Promise.resolve();
  private listeners = new Set<Listener>();
  private changeListeners = new Set<(c: TextChange | null) => void>();
  // Scroll offset per chapter, for the page's lifetime.
  readonly scrolls = new Map<number, number>();

  constructor(private deps: EditorDeps) {}

  get text(): string {
    if (this.textReader) {
      this.textValue = this.textReader();
      this.textReader = null;
    }
    if (this.textSource) {
      this.textValue = this.textSource.toString();
      this.textSource = null;
    }
    return this.textValue;
  }

  // The text as a save sends it: the editor's document when its string was not made yet.
  private content(): string | LongText {
    return this.textSource ? new LongText(this.textSource) : this.text;
  }

  // Whether the text is the one last stored; a text of another length is told apart without reading it.
  private isStored(): boolean {
    const stored = this.storedText;
    if (stored === null) return false;
    const length = this.textSource ? this.textSource.length : this.text.length;
    return length === stored.length && this.text === String(stored);
  }

  // The word count of the text as edited.
  get words(): number {
    if (!this.wordsKnown) {
      this.wordCount = countWords(this.text);
      this.wordsKnown = true;
    }
    return this.wordCount;
  }

  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  // Every change of the text: typed, made by the page, or a chapter opened (`opened` true).
  onEdit(l: (opened: boolean) => void): () => void {
    this.editListeners.add(l);
    return () => this.editListeners.delete(l);
  }

  private edited(opened: boolean): void {
    for (const l of [...this.editListeners]) l(opened);
  }

  onSelection(l: Listener): () => void {
    this.selectionListeners.add(l);
    return () => this.selectionListeners.delete(l);
  }

  select(start: number, end: number, text: string): void {
    this.selection = { start, end };
    if (text === this.selectedText) return;
    this.selectedText = text;
    for (const l of [...this.selectionListeners]) l();
  }

  // `null`: the whole text was replaced (a chapter was opened).
  onChange(l: (c: TextChange | null) => void): () => void {
    this.changeListeners.add(l);
    return () => this.changeListeners.delete(l);
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }

  private setStatus(s: SaveStatus): void {
    if (this.status === s) return;
    this.status = s;
    this.notify();
  }

  // Opens a chapter (or none): its record, or the edits a page left unsaved for it.
  open(chapter: ListedChapter | null): void {
    this.cancelTimer();
    this.chapterId = chapter ? chapter.id : null;
    // Edits left unsaved for this chapter are taken up (and stay in the session, unsaved, until stored).
    let draft = chapter ? leftDrafts.get(chapter.id) : undefined;
    if (chapter) leftDrafts.delete(chapter.id);
    if (chapter && !draft) {
      const kept = storedDraft(chapter.id);
      // Stored meanwhile (the save before the reload got through): nothing to take up.
      if (kept && (kept.text !== chapter.content || kept.title !== chapter.title)) draft = kept;
      else if (kept) dropStoredDraft(chapter.id);
    }
    if (chapter) {
      const base = draft?.base ?? chapter.digest;
      if (base) this.bases.set(chapter.id, base);
      else this.bases.delete(chapter.id);
    }
    this.title = draft?.title ?? chapter?.title ?? '';
    // The editor keeps lines apart with "\n" alone; offsets handed around are offsets into that text.
    this.textValue = (draft?.text ?? chapter?.content ?? '').replace(/\r\n?/g, '\n');
    this.textReader = null;
    this.textSource = null;
    this.wordCount = countWords(this.textValue);
    this.wordsKnown = true;
    this.storedText = chapter ? chapter.content : null;
    this.unsaved = false;
    this.contentChanged = false;
    this.titleChanged = false;
    this.textChanged = false;
    this.composing = false;
    this.status = 'saved';
    this.select(0, 0, '');
    this.baseline = { at: this.deps.now(), words: chapter?.word_count ?? 0 };
    for (const l of [...this.changeListeners]) l(null);
    this.edited(true);
    this.notify();
    if (draft) {
      this.contentChanged = draft.text !== chapter?.content;
      this.titleChanged = draft.titleChanged ?? draft.title !== chapter?.title;
      this.textChanged = draft.textChanged ?? draft.text !== chapter?.content;
      this.touched();
    }
  }

  // The open chapter as stored now, shown in place of what the editor holds (no unsaved edits): a change made
  // elsewhere. The place in the text is kept as far as the new text reaches.
  reload(chapter: ListedChapter): void {
    if (chapter.id !== this.chapterId || this.unsaved) return;
    const scroll = this.scrolls.get(chapter.id);
    this.open(chapter);
    if (scroll !== undefined) this.scrolls.set(chapter.id, scroll);
  }

  // The digest of the stored text the open chapter's editor text was made from.
  base(chapterId: number): string | undefined {
    return this.bases.get(chapterId);
  }

  // Whether a stored text with this digest is one this page wrote (or the one the editor holds).
  mine(chapterId: number, digest: string): boolean {
    return this.bases.get(chapterId) === digest || this.own.includes(digest);
  }

  // Whether a save of the open chapter is on its way.
  get busy(): boolean {
    return this.saving > 0;
  }

  // Waits for the saves already asked for.
  settled(): Promise<unknown> {
    return this.queue;
  }

  // The user typed into the editor; `doc` is the editor's document as it is now (or a reader of its whole text),
  // `wordDelta` the words the change added (less those it removed) when the editor counted them.
  typed(doc: TextSource | (() => string), wordDelta?: number): void {
    if (typeof doc === 'function') {
      this.textReader = doc;
      this.textSource = null;
    } else {
      this.textSource = doc;
      this.textReader = null;
    }
    if (wordDelta === undefined) this.wordsKnown = false;
    else this.wordCount += wordDelta;
    this.contentChanged = true;
    this.textChanged = true;
    this.touched();
    this.edited(false);
  }

  // An input method starts or ends a composition. While it composes no save is started; its end (the
  // commit) schedules the save.
  compose(on: boolean): void {
    if (this.composing === on) return;
    this.composing = on;
    if (on) this.cancelTimer();
    else if (this.unsaved) this.touched();
  }

  // The open chapter was renamed by the page: the title shown follows, unless the writer is editing it.
  retitle(title: string): void {
    if (this.titleChanged) return;
    this.title = title;
    this.notify();
  }

  setTitle(title: string): void {
    this.title = title;
    this.titleChanged = true;
    this.touched();
    this.notify();
  }

  // A change made by the page (AI insertion or replacement): applied here and in a shown editor.
  change(c: TextChange, contentChanged = true): void {
    const t = this.text;
    this.textValue = t.slice(0, c.from) + c.insert + t.slice(c.to);
    this.wordsKnown = false;
    if (contentChanged) this.contentChanged = true;
    this.textChanged = true;
    for (const l of [...this.changeListeners]) l(c);
    this.touched();
    this.edited(false);
  }

  private touched(): void {
    this.edits++;
    this.unsaved = true;
    this.setStatus('dirty');
    this.cancelTimer();
    const id = this.chapterId;
    if (id === null || this.composing) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      // The timer belongs to the chapter it was started for; every change of chapter flushes (and so cancels)
      // it first.
      if (this.chapterId === id && this.unsaved && !this.composing) void this.save();
    }, SAVE_DELAY_MS);
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  // Saves the open chapter's changed title and text now. Saves run one after the other, so an older text never
  // lands after a newer one. Answers whether the save stored the chapter (a chapter gone from the list stores
  // nothing and counts as done). `keep`: the text this save replaces is kept as a version unless one holds it
  // (adopting a generated chapter over what the writer typed meanwhile).
  save(opts: { keep?: boolean } = {}): Promise<boolean> {
    const id = this.chapterId;
    if (id === null) return Promise.resolve(true);
    const title = savedTitle(this.title);
    // Text typed and taken back again (or an edit that restored the stored text) is not sent: a long chapter's
    // save costs a copy of its text on the way out.
    if (this.textChanged && this.isStored()) this.textChanged = false;
    const fields: string[] = [];
    if (this.titleChanged) fields.push('title');
    if (this.textChanged) fields.push('content');
    const content = this.textChanged ? this.content() : undefined;
    const editsAtStart = this.edits;
    // What this save carries is no longer pending (a failure marks it again).
    const [titleWas, textWas] = [this.titleChanged, this.textChanged];
    this.titleChanged = false;
    this.textChanged = false;
    this.saving++;
    const run = this.queue.then(() => this.store(id, title, content, fields, editsAtStart, opts.keep === true, [titleWas, textWas]));
    this.queue = run.catch(() => {});
    return run;
  }

  private async store(
    id: number,
    title: string,
    content: string | LongText | undefined,
    fields: string[],
    editsAtStart: number,
    keep: boolean,
    carried: [boolean, boolean],
  ): Promise<boolean> {
    const mine = () => this.chapterId === id;
    try {
      const record = this.deps.chapters().find((c) => c.id === id);
      if (!record) return true;
      if (fields.length === 0) {
        if (mine() && this.edits === editsAtStart) {
          this.unsaved = false;
          this.setStatus('saved');
        }
        return true;
      }
      if (mine()) this.setStatus('saving');
      let saved: ChapterSaved | null;
      try {
        const input: { project_id: number; title: string; content?: string | LongText } = { project_id: record.project_id, title };
        if (content !== undefined) input.content = content;
        saved = await this.deps.updateChapter(id, input, { base: this.bases.get(id), fields, keep: keep || undefined });
      } catch (e) {
        this.deps.reportError(e);
        if (mine()) {
          if (carried[0]) this.titleChanged = true;
          if (carried[1]) this.textChanged = true;
          this.setStatus('dirty');
        }
        return false;
      }
      if (saved?.digest) {
        this.bases.set(id, saved.digest);
        this.own.push(saved.digest);
        if (this.own.length > 32) this.own.shift();
      }
      if (saved?.other_writer) this.deps.otherWriterKept?.(id);
      const patch: Partial<ChapterHead> = { title };
      if (content !== undefined) patch.word_count = saved?.word_count ?? countWords(String(content));
      this.deps.patchChapter(id, patch);
      // A page that left this chapter kept its edits until stored: they are.
      const left = leftDrafts.get(id);
      if (left && (content === undefined || (left.text.length === content.length && left.text === String(content))) && left.title === title)
        leftDrafts.delete(id);
      if (!mine()) {
        dropStoredDraft(id);
        return true;
      }
      if (content !== undefined) this.storedText = content;
      if (this.edits === editsAtStart) {
        this.unsaved = false;
        dropStoredDraft(id);
      }
      this.setStatus(this.unsaved ? 'dirty' : 'saved');
      if (content !== undefined) {
        const words = patch.word_count ?? 0;
        const now = this.deps.now();
        if (snapshotDue(this.baseline, now, words)) {
          this.baseline = { at: now, words };
          this.deps.snapshot(id, 'auto').catch(() => {});
        }
      }
      return true;
    } finally {
      this.saving--;
    }
  }

  // Saves pending edits: cancels the timer and, when something is unsaved, saves and waits. Answers false when
  // that save failed (the edits stay, and the caller must not let go of the chapter).
  async flush(): Promise<boolean> {
    this.cancelTimer();
    if (!this.unsaved) return true;
    return this.save();
  }

  private draft(): Draft {
    const id = this.chapterId!;
    return {
      title: this.title,
      text: this.text,
      base: this.bases.get(id),
      titleChanged: this.titleChanged || undefined,
      textChanged: this.textChanged || undefined,
    };
  }

  // The open chapter gives way while its edits are not stored: they are kept for the next time it opens.
  park(): void {
    if (this.chapterId !== null && this.unsaved) leftDrafts.set(this.chapterId, this.draft());
  }

  // The open chapter was deleted by another writer: nothing more is saved into it. Edits not stored yet are
  // kept (for this run and in local storage) and come back when the chapter is restored and opened. Answers
  // whether there were any.
  gone(chapterId: number): boolean {
    if (this.chapterId !== chapterId) return false;
    this.cancelTimer();
    const kept = this.unsaved;
    if (kept) {
      const d = this.draft();
      leftDrafts.set(chapterId, d);
      keepDraft(chapterId, d);
    }
    this.unsaved = false;
    this.titleChanged = false;
    this.textChanged = false;
    this.setStatus('saved');
    return kept;
  }

  // The page is going away: what is unsaved is kept for the next page until it is stored, and saved now
  // without waiting.
  leave(): void {
    this.cancelTimer();
    if (this.chapterId === null || !this.unsaved) return;
    this.park();
    void this.save();
  }

  // The page may be gone before a save answers (a reload, the window closing): the unsaved edits go to local
  // storage first, then the save starts. The next start takes them up unless the save got through.
  hide(): void {
    this.cancelTimer();
    if (this.chapterId === null || !this.unsaved) return;
    this.composing = false;
    keepDraft(this.chapterId, this.draft());
    if (this.titleChanged || this.textChanged) void this.save();
  }

  dispose(): void {
    this.cancelTimer();
    this.listeners.clear();
    this.changeListeners.clear();
    this.selectionListeners.clear();
    this.editListeners.clear();
  }
}
