// A chapter's film: the newest film task with its playable URL, whether it is stale, and the run that makes a new
// one (a confirmation with the transition, progress texts from the film and ffmpeg events, the chapter's
// active-job key so a rebuilt view sees it running).
import { Select } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  errorCode,
  listen,
  mediaApi,
  reportError,
  type FilmTask,
} from '../../api';
import { useEvent } from '../../hooks/useEvent';
import { message } from '../../lib/feedback';
import { useBusyStore } from '../../store/busy';
import { confirmed } from '../storyboard/chapterBatches';
import { useMediaUrl } from '../storyboard/mediaFiles';
import {
  DEFAULT_TRANSITION,
  FFMPEG_MISSING_TEXT,
  FILM_CONFIRM_NO_FFMPEG_TEXT,
  FILM_CONFIRM_TEXT,
  filmKey,
  filmProgressText,
  ffmpegProgressText,
  filmReady,
  filmStale,
  newestDoneFilm,
  newestFilm,
  TRANSITION_SECS,
  TRANSITIONS,
  type Layout,
} from './model';

export interface ChapterFilm {
  // The newest film task of the chapter (none before the first run).
  film: FilmTask | null;
  // The playable URL of the shown film when it is done with a file.
  url: string | null;
  reload: () => Promise<void>;
  // Shows a film task answered by a run.
  show: (film: FilmTask) => void;
}

// The newest film task of the chapter, read again on each chapter change. `doneOnly`: the newest done film with
// a file instead (what a player shows while a newer run failed).
export function useChapterFilm(chapterId: number | null, { doneOnly = false }: { doneOnly?: boolean } = {}): ChapterFilm {
  const [film, setFilm] = useState<FilmTask | null>(null);
  const chapterRef = useRef(chapterId);
  chapterRef.current = chapterId;
  const reload = useCallback(async () => {
    const chapter = chapterRef.current;
    if (chapter === null) return;
    try {
      const list = await mediaApi.listFilmTasks(chapter);
      if (chapterRef.current !== chapter) return;
      setFilm((doneOnly ? newestDoneFilm(list) : newestFilm(list)) ?? null);
    } catch (e) {
      if (chapterRef.current === chapter) reportError(e, { dialogs: false });
    }
  }, [doneOnly]);
  useEffect(() => {
    setFilm(null);
    void reload();
  }, [chapterId, reload]);
  // A run started anywhere (here, a rebuilt view, an MCP client) shows its running row from its first step,
  // and its end when it is done.
  useEvent('film://progress', (p) => {
    if (p && ((p.phase === 'mux' && p.current === 0) || p.phase === 'done')) void reload();
  });
  const show = useCallback(
    (f: FilmTask) => {
      if (f.chapter_id !== chapterRef.current) return;
      if (!doneOnly || filmReady(f)) setFilm(f);
    },
    [doneOnly],
  );
  const url = useMediaUrl(filmReady(film) ? film.result_path : null);
  return { film, url, reload, show };
}

// Whether the chapter's newest done film misses clips finished after it. Checked when `refresh` changes (the
// caller's shot list), on every finished clip and on every finished film.
export function useFilmStale(chapterId: number | null, refresh: unknown): boolean {
  const [stale, setStale] = useState(false);
  const chapterRef = useRef(chapterId);
  chapterRef.current = chapterId;
  const check = useCallback(async () => {
    const chapter = chapterRef.current;
    if (chapter === null) return;
    try {
      const [films, tasks] = await Promise.all([mediaApi.listFilmTasks(chapter), mediaApi.listChapterMediaTasks(chapter)]);
      if (chapterRef.current === chapter) setStale(filmStale(films ?? [], tasks ?? []));
    } catch {
      // the mark stays as it was
    }
  }, []);
  useEffect(() => {
    setStale(false);
  }, [chapterId]);
  useEffect(() => {
    void check();
  }, [chapterId, refresh, check]);
  useEvent('media://task-progress', (p) => {
    if (p && p.kind === 'video' && p.phase === 'done') void check();
  });
  useEvent('film://progress', (p) => {
    if (p && p.phase === 'done') void check();
  });
  return stale;
}

export interface FilmRunOptions {
  projectId: number;
  chapterId: number | null;
  layout: Layout;
  // The number of shots on screen now.
  shotCount: () => number;
  // The answer of a run (list layout: the film shown).
  onFilm?: (film: FilmTask) => void;
  // After a failed run (list layout: the film read again).
  onFailed?: () => void;
}

export interface FilmRun {
  busy: boolean;
  // The progress text while busy ("" before the first event).
  progress: string;
  // Whether the chapter's film key is active (here or after a rebuild).
  keyActive: boolean;
  start: () => Promise<void>;
}

export function useFilmRun({ projectId, chapterId, layout, shotCount, onFilm, onFailed }: FilmRunOptions): FilmRun {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState('');
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const keyActive = useBusyStore((s) => chapterId !== null && !!s.active[filmKey(chapterId)]);
  const callbacks = useRef({ onFilm, onFailed });
  callbacks.current = { onFilm, onFailed };

  const start = useCallback(async () => {
    const chapter = chapterId;
    if (chapter === null) return;
    if (shotCount() === 0) {
      message().warning('本章还没有分镜');
      return;
    }
    const choice = { transition: DEFAULT_TRANSITION };
    // No download is promised when the program has found no ffmpeg: it is installed from the system's packages.
    const ffmpeg = await mediaApi.ffmpegStatus().catch(() => null);
    const missing = !!ffmpeg && ffmpeg.installed === false;
    const ok = await confirmed({
      title: '生成本章成片',
      content: (
        <div className="film-confirm">
          <p>{missing ? FILM_CONFIRM_NO_FFMPEG_TEXT : FILM_CONFIRM_TEXT}</p>
          {missing ? <p className="film-confirm-missing">{FFMPEG_MISSING_TEXT}</p> : null}
          <TransitionSelect layout={layout} onChange={(v) => (choice.transition = v)} />
        </div>
      ),
      okText: '开始生成',
    });
    if (!ok) return;
    const key = filmKey(chapter);
    useBusyStore.getState().begin(key);
    const text = (t: string) => live.current && setProgress(t);
    if (live.current) setBusy(true);
    text('准备中…');
    const stops: (() => void)[] = [];
    try {
      stops.push(
        await listen('film://progress', (e) => {
          const t = filmProgressText(e.payload);
          if (t !== null) text(t);
        }),
      );
      stops.push(await listen('ffmpeg://download-progress', (e) => text(ffmpegProgressText(e.payload))));
      const film = await mediaApi.generateChapterFilm(projectId, chapter, choice.transition, TRANSITION_SECS);
      callbacks.current.onFilm?.(film);
      message().success(layout === 'list' ? '本章成片完成' : '本章成片完成，可在导出里取用');
    } catch (e) {
      if (errorCode(e) === 'CANCELLED') message().info('已停止成片');
      else reportError(e, { dialogs: false });
      if (layout === 'list') callbacks.current.onFailed?.();
    } finally {
      for (const stop of stops) stop();
      if (live.current) {
        setBusy(false);
        setProgress('');
      }
      useBusyStore.getState().end(key);
    }
  }, [projectId, chapterId, layout, shotCount]);

  return useMemo(() => ({ busy, progress, keyActive, start }), [busy, progress, keyActive, start]);
}

// The confirmation's "镜头转场" select, on the layout's default at first.
function TransitionSelect({ layout, onChange }: { layout: Layout; onChange: (value: string) => void }) {
  const [value, setValue] = useState(DEFAULT_TRANSITION);
  return (
    <label className="film-transition">
      <span>镜头转场</span>
      <Select
        aria-label="镜头转场"
        size="small"
        value={value}
        options={TRANSITIONS[layout]}
        onChange={(v: string) => {
          setValue(v);
          onChange(v);
        }}
        style={{ width: 160 }}
      />
    </label>
  );
}
