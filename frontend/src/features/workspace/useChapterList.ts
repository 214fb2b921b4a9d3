// The work's chapter list on the writing page and the chapter the editor shows. The list holds the chapters'
// heads only (a long work's texts would make every listing megabytes); the open chapter's text is read alone
// whenever another chapter is opened. Writes made elsewhere reach the rows they name through their
// announcements, and the page's own changes (new, rename, delete) are applied to the list in place.
import { useCallback, useEffect, useRef, useState } from 'react';
import { chapterApi, chapterHeads, projectApi, reportError, subscribe } from '../../api';
import type { ChapterChanged, ChapterHead, ChapterInput, ListedChapter } from '../../api/types';
import { useEvent } from '../../hooks/useEvent';
import { message } from '../../lib/feedback';
import { useChapterStore, useProjectStore } from '../../store/project';
import type { EditorSession } from './editorSession';
import { CHANGED_ELSEWHERE, deletedElsewhere, UNSAVED_NOT_DELETED } from './model';

// The work whose chapters the store holds, across visits of the page: coming back to the same work keeps the
// open chapter, another work opens its first one.
let listedProjectId: number | null = null;

// The kept list stays as it is while the page is away, and coming back shows it without reading the work's
// chapters again (tens of thousands of rows take seconds to read and lay out). Announcements of the listed
// work keep its rows' figures current meanwhile; one that may have changed what it does not carry (a title, a
// volume or a place set by an AI client) marks the list to be read again on the way back, and so does a
// chapter count or word total of the work that no longer matches the list (chapters made or deleted
// elsewhere). Pages of this program that make or remove chapters clear the list themselves.
let pagesShown = 0;
let keptStale = false;
let watching = false;

function watchKeptList(): void {
  if (watching) return;
  watching = true;
  subscribe('chapter://changed', (p) => {
    // A shown page brings its rows up to date itself.
    if (pagesShown > 0 || p.projectId !== listedProjectId) return;
    const store = useChapterStore.getState();
    const row = store.chapters.find((c) => c.id === p.chapterId);
    const summary = typeof p.summary === 'string';
    if (!row || p.deleted || p.listChanged || !sameHead(row, p) || (row.word_count === p.wordCount && !summary)) {
      keptStale = true;
      return;
    }
    const fields: Partial<ChapterHead> = { word_count: p.wordCount };
    if (summary) fields.summary = p.summary;
    store.patchChapter(p.chapterId, fields);
  });
}

// Whether an announcement's title and volume (when it carries them) are those of the row.
function sameHead(row: ChapterHead, p: ChapterChanged): boolean {
  return (p.title === undefined || p.title === row.title) && (p.volume === undefined || p.volume === row.volume);
}

// Whether the work's totals as stored now are those of the kept list.
async function keptListHolds(projectId: number): Promise<boolean> {
  if (keptStale) return false;
  try {
    const p = await projectApi.get(projectId);
    const chapters = useChapterStore.getState().chapters;
    let words = 0;
    for (const c of chapters) words += c.word_count;
    return !keptStale && p.chapter_count === chapters.length && p.word_count === words;
  } catch {
    return false;
  }
}

// The head of a chapter record (its text and digest left out).
export function headOf(c: ListedChapter): ChapterHead {
  const { content: _content, digest: _digest, ...head } = c;
  return head;
}

export function useChapterList(session: EditorSession, projectId: number | null) {
  const [listLoading, setListLoading] = useState(false);
  const currentId = useChapterStore((s) => s.currentChapterId);

  useEffect(() => {
    pagesShown++;
    return () => {
      pagesShown--;
    };
  }, []);

  // The editor follows the open chapter of the store: its text is read when it changes. A later change wins
  // over a read still on its way; keys typed meanwhile into the chapter still shown are stored (or kept for
  // it) before it gives way.
  const wanted = useRef(0);
  useEffect(() => {
    const ticket = ++wanted.current;
    if (currentId === session.chapterId) return;
    if (currentId === null) {
      session.open(null);
      return;
    }
    void (async () => {
      let full: ListedChapter;
      try {
        full = await chapterApi.get(currentId);
      } catch (e) {
        if (ticket === wanted.current) reportError(e);
        return;
      }
      if (ticket !== wanted.current) return;
      if (session.unsaved && !(await session.flush())) session.park();
      if (ticket !== wanted.current) return;
      useChapterStore.getState().patchChapter(full.id, headOf(full));
      session.open(full);
    })();
  }, [currentId, session]);

  // Lists the work's chapters and opens `keep` when it is still there ('open': the chapter open when the list
  // arrives), else the first one. `quiet`: the list is already shown (coming back to the page, or brought up
  // to date after a change made elsewhere).
  const reading = useRef<Promise<unknown>>(Promise.resolve());
  const reload = useCallback((projectId: number, keep: number | null | 'open', quiet = false): Promise<ChapterHead[] | null> => {
    const run = (async () => {
      if (!quiet) setListLoading(true);
      try {
        const list = await chapterHeads(projectId);
        if (useProjectStore.getState().currentProjectId !== projectId) return null;
        listedProjectId = projectId;
        keptStale = false;
        watchKeptList();
        const store = useChapterStore.getState();
        const kept = keep === 'open' ? store.currentChapterId : keep;
        store.setChapters(list);
        store.setCurrentChapter((kept === null ? undefined : list.find((c) => c.id === kept)) ?? list[0] ?? null);
        return list;
      } catch (e) {
        reportError(e);
        return null;
      } finally {
        if (!quiet) setListLoading(false);
      }
    })();
    reading.current = run;
    return run;
  }, []);

  // A change of work (also the same work stored anew) lists its chapters and opens the first; coming back to
  // the page keeps the chapter that was open.
  const project = useProjectStore((s) => s.currentProject);
  const firstRun = useRef(true);
  useEffect(() => {
    const returning = firstRun.current;
    firstRun.current = false;
    if (!project) {
      listedProjectId = null;
      session.park();
      useChapterStore.getState().clear();
      session.open(null);
      return;
    }
    const kept = useChapterStore.getState();
    // Back on the page with the work's chapters still in the store: they are shown at once and refreshed.
    const shown = returning && listedProjectId === project.id && kept.chapters.length > 0;
    const keep = returning && listedProjectId === project.id ? kept.currentChapterId : null;
    void (async () => {
      // Edits that cannot be stored now are kept for the next time their chapter opens.
      if (!returning && !(await session.flush())) session.park();
      if (shown && (await keptListHolds(project.id))) return;
      await reload(project.id, keep, shown);
    })();
  }, [project, reload, session]);

  // Chapters made or moved elsewhere: the list is read again once for a burst of them (an outline made into
  // chapters), after any reading already on its way, and only while one of them is still missing or misplaced.
  const relist = useRef<{ timer: ReturnType<typeof setTimeout> | null; ids: Set<number>; moved: boolean; running: Promise<unknown> }>({
    timer: null,
    ids: new Set(),
    moved: false,
    running: Promise.resolve(),
  });
  const relistSoon = useCallback(
    (chapterId: number, moved: boolean) => {
      const r = relist.current;
      r.ids.add(chapterId);
      r.moved ||= moved;
      if (r.timer) return;
      r.timer = setTimeout(() => {
        r.timer = null;
        r.running = r.running.then(async () => {
          // A reading of the list already on its way (the page's own, after a restore) may hold them.
          await reading.current;
          const ids = [...r.ids];
          const moved = r.moved;
          r.ids.clear();
          r.moved = false;
          const store = useChapterStore.getState();
          const listed = useProjectStore.getState().currentProjectId;
          if (listed === null || listed !== listedProjectId) return;
          if (!moved && ids.every((id) => store.chapters.some((c) => c.id === id))) return;
          await reload(listed, 'open', true);
        });
      }, 50);
    },
    [reload],
  );
  useEffect(
    () => () => {
      const r = relist.current;
      if (r.timer) clearTimeout(r.timer);
      r.timer = null;
    },
    [],
  );

  // A chapter written elsewhere (an AI client, a job, another page): its row takes the new figures, and the
  // open chapter shows the new text when the writer has nothing unsaved; otherwise the writer is told, and the
  // next save keeps the other text as a version. A chapter made or moved elsewhere brings the list up to date;
  // one deleted elsewhere leaves it, and when it was open the writer is told and what they typed is kept.
  useEvent('chapter://changed', (p) => {
    const store = useChapterStore.getState();
    if (p.projectId !== listedProjectId) return;
    const row = store.chapters.find((c) => c.id === p.chapterId);
    if (p.deleted) {
      if (!row) return;
      const list = store.chapters.filter((c) => c.id !== p.chapterId);
      store.setChapters(list);
      if (store.currentChapterId !== p.chapterId) return;
      const kept = session.gone(p.chapterId);
      message().warning(deletedElsewhere(row.title, kept));
      store.setCurrentChapter(list[0] ?? null);
      return;
    }
    if (!row || p.listChanged) relistSoon(p.chapterId, p.listChanged === true);
    if (!row) return;
    const fields: Partial<ChapterHead> = { word_count: p.wordCount };
    if (typeof p.summary === 'string') fields.summary = p.summary;
    if (p.title !== undefined) fields.title = p.title;
    if (p.volume !== undefined) fields.volume = p.volume;
    store.patchChapter(p.chapterId, fields);
    if (p.chapterId !== session.chapterId) return;
    // A title read while this page's own save is on its way may be the one that save replaces.
    if (p.title !== undefined && !session.busy) session.retitle(p.title);
    void (async () => {
      await session.settled();
      if (p.chapterId !== session.chapterId || session.mine(p.chapterId, p.digest)) return;
      let fresh: ListedChapter;
      try {
        fresh = await chapterApi.get(p.chapterId);
      } catch {
        return;
      }
      if (fresh.id !== session.chapterId) return;
      const mine = fresh.digest !== undefined && session.mine(fresh.id, fresh.digest);
      if (session.unsaved || session.busy) {
        if (!mine) message().warning(CHANGED_ELSEWHERE);
        return;
      }
      useChapterStore.getState().patchChapter(fresh.id, headOf(fresh));
      if (!mine) session.reload(fresh);
    })();
  });

  // A new chapter, at the end of the work or right below `after`, opened once made.
  const create = useCallback(async (input: ChapterInput, after?: number): Promise<void> => {
    const id = await chapterApi.create(input, after);
    const head = headOf(await chapterApi.get(id));
    const store = useChapterStore.getState();
    const list = [...store.chapters];
    const at = after === undefined ? -1 : list.findIndex((c) => c.id === after);
    list.splice(at < 0 ? list.length : at + 1, 0, head);
    store.setChapters(list);
    store.setCurrentChapter(head);
  }, []);

  // A chapter renamed or moved to another volume: its row (and the editor's title when it is open).
  const rename = useCallback(
    async (c: ChapterHead, title: string, volume: string): Promise<void> => {
      await chapterApi.update(c.id, { project_id: c.project_id, title, volume }, undefined, ['title', 'volume']);
      useChapterStore.getState().patchChapter(c.id, { title, volume });
      if (c.id === session.chapterId) session.retitle(title);
    },
    [session],
  );

  // A deleted chapter leaves the list; when it was open, the first chapter opens. The open chapter's edits are
  // stored first, so the recycle bin holds what was typed and a restore brings it back; when they cannot be
  // stored the chapter stays, and so do they.
  const remove = useCallback(async (c: ChapterHead): Promise<void> => {
    if (c.id === session.chapterId && !(await session.flush())) throw new Error(UNSAVED_NOT_DELETED);
    await chapterApi.delete(c.id);
    const store = useChapterStore.getState();
    const list = store.chapters.filter((x) => x.id !== c.id);
    store.setChapters(list);
    if (store.currentChapterId === c.id) store.setCurrentChapter(list[0] ?? null);
  }, [session]);

  // A deleted chapter comes back into its volume and place: the list is read again (heads only).
  const restore = useCallback(
    async (c: ChapterHead): Promise<void> => {
      await chapterApi.delete(c.id, true);
      if (projectId !== null) await reload(projectId, useChapterStore.getState().currentChapterId, true);
    },
    [projectId, reload],
  );

  return { listLoading, currentId, reload, create, rename, remove, restore };
}
