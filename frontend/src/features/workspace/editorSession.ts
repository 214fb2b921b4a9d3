// The open chapter as it is being edited: its title and text, the save cycle (saved → dirty → saving → saved,
// or dirty again after a failure), the timer bound to the chapter it was started for, the automatic snapshots
// and the marks the page reads (unsaved, content changed). Kept outside React: typing into a long chapter must
// cost a keystroke, not a render of the page, so parts of the page subscribe to what they show.
import type { Chapter } from '../../api/types';
import { countWords } from '../../lib/wordCount';
import { SAVE_DELAY_MS, savedTitle, snapshotDue, type SnapshotBaseline } from './model';

export type SaveStatus = 'saved' | 'dirty' | 'saving';

export interface EditorDeps {
  updateChapter: (id: number, input: {
    project_id: number;
    title: string;
    volume: string;
    content: string;
    outline: string;
    order_index: number;
  }) => Promise<unknown>;
  snapshot: (chapterId: number, source: string) => Promise<unknown>;
  chapters: () => readonly Chapter[];
  patchChapter: (id: number, fields: Partial<Chapter>) => void;
  reportError: (e: unknown) => void;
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
// here, and the next page that opens the chapter takes them up again.
const leftDrafts = new Map<number, { title: string; text: string }>();

export function leftDraft(chapterId: number): { title: string; text: string } | undefined {
  return leftDrafts.get(chapterId);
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
  // The text is read from the editor only when someone needs it: a keystroke in a long chapter leaves a reader
  // of the editor's state here instead of copying the whole text.
  private textValue = '';
  private textReader: (() => string) | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private edits = 0;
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
    return this.textValue;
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
  open(chapter: Chapter | null): void {
    this.cancelTimer();
    this.chapterId = chapter ? chapter.id : null;
    // Edits left unsaved for this chapter are taken up (and stay in the session, unsaved, until stored).
    const draft = chapter ? leftDrafts.get(chapter.id) : undefined;
    if (chapter) leftDrafts.delete(chapter.id);
    this.title = draft?.title ?? chapter?.title ?? '';
    // The editor keeps lines apart with "\n" alone; offsets handed around are offsets into that text.
    this.textValue = (draft?.text ?? chapter?.content ?? '').replace(/\r\n?/g, '\n');
    this.textReader = null;
    this.unsaved = false;
    this.contentChanged = false;
    this.status = 'saved';
    this.select(0, 0, '');
    this.baseline = { at: this.deps.now(), words: chapter?.word_count ?? 0 };
    for (const l of [...this.changeListeners]) l(null);
    this.edited(true);
    this.notify();
    if (draft) {
      this.contentChanged = draft.text !== chapter?.content;
      this.touched();
    }
  }

  // The user typed into the editor; `read` gives the editor's whole text when asked.
  typed(read: () => string): void {
    this.textReader = read;
    this.contentChanged = true;
    this.touched();
    this.edited(false);
  }

  setTitle(title: string): void {
    this.title = title;
    this.touched();
    this.notify();
  }

  // A change made by the page (AI insertion or replacement): applied here and in a shown editor.
  change(c: TextChange, contentChanged = true): void {
    const t = this.text;
    this.textValue = t.slice(0, c.from) + c.insert + t.slice(c.to);
    if (contentChanged) this.contentChanged = true;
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
    if (id === null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      // The timer belongs to the chapter it was started for; every change of chapter flushes (and so cancels)
      // it first.
      if (this.chapterId === id && this.unsaved) void this.save();
    }, SAVE_DELAY_MS);
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  // Saves the open chapter's title and text now. Saves run one after the other, so an older text never lands
  // after a newer one. Answers whether the save stored the chapter (a chapter gone from the list stores nothing
  // and counts as done).
  save(): Promise<boolean> {
    const id = this.chapterId;
    if (id === null) return Promise.resolve(true);
    const title = savedTitle(this.title);
    const content = this.text;
    const editsAtStart = this.edits;
    const run = this.queue.then(() => this.store(id, title, content, editsAtStart));
    this.queue = run.catch(() => {});
    return run;
  }

  private async store(id: number, title: string, content: string, editsAtStart: number): Promise<boolean> {
    const record = this.deps.chapters().find((c) => c.id === id);
    if (!record) return true;
    const mine = () => this.chapterId === id;
    if (mine()) this.setStatus('saving');
    try {
      await this.deps.updateChapter(id, {
        project_id: record.project_id,
        title,
        volume: record.volume,
        content,
        outline: record.outline,
        order_index: record.order_index,
      });
    } catch (e) {
      this.deps.reportError(e);
      if (mine()) this.setStatus('dirty');
      return false;
    }
    const words = countWords(content);
    this.deps.patchChapter(id, { title, content, word_count: words });
    // A page that left this chapter kept its edits until stored: they are.
    if (leftDrafts.get(id)?.text === content) leftDrafts.delete(id);
    if (!mine()) return true;
    if (this.edits === editsAtStart) this.unsaved = false;
    this.setStatus(this.unsaved ? 'dirty' : 'saved');
    const now = this.deps.now();
    if (snapshotDue(this.baseline, now, words)) {
      this.baseline = { at: now, words };
      this.deps.snapshot(id, 'auto').catch(() => {});
    }
    return true;
  }

  // Saves pending edits: cancels the timer and, when something is unsaved, saves and waits. Answers false when
  // that save failed (the edits stay, and the caller must not let go of the chapter).
  async flush(): Promise<boolean> {
    this.cancelTimer();
    if (!this.unsaved) return true;
    return this.save();
  }

  // The open chapter gives way while its edits are not stored: they are kept for the next time it opens.
  park(): void {
    if (this.chapterId !== null && this.unsaved) leftDrafts.set(this.chapterId, { title: this.title, text: this.text });
  }

  // The page is going away: what is unsaved is kept for the next page until it is stored, and saved now
  // without waiting.
  leave(): void {
    this.cancelTimer();
    if (this.chapterId === null || !this.unsaved) return;
    this.park();
    void this.save();
  }

  dispose(): void {
    this.cancelTimer();
    this.listeners.clear();
    this.changeListeners.clear();
    this.selectionListeners.clear();
    this.editListeners.clear();
  }
}
