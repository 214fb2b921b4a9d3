// How a chapter's film shows: the list layout's film box (the newest film task, its status or error, a player
// and the export), the studio inspector's film tab, and the stale mark both put on a film.
import { Badge, Button, Tag, Tooltip } from 'antd';
import { useState, type ReactNode } from 'react';
import { mediaApi, reportError } from '../../api';
import { message } from '../../lib/feedback';
import { taskStatusLabel } from '../storyboard/model';
import type { ChapterFilm, FilmRun } from './chapterFilm';
import { exportChapterFilm, exportJianyingDraft } from './exports';
import './film.css';
import { filmButtonLabel, filmReady, STALE_FILM_TIP, type Layout } from './model';

// A dot on `children` while the film is stale (not while a run is busy), explained by its tooltip.
export function FilmStaleMark({ stale, busy = false, children }: { stale: boolean; busy?: boolean; children: ReactNode }) {
  if (!stale || busy) return <>{children}</>;
  return (
    <Tooltip title={STALE_FILM_TIP}>
      <Badge dot className="film-stale" aria-label={STALE_FILM_TIP}>
        {children}
      </Badge>
    </Tooltip>
  );
}

// The toolbar's film button. List layout: "生成本章成片", "后台成片中…" while only the chapter's key is active, off
// without shots, while busy or while the key is active. Studio layout: "生成成片" (primary) with the stale dot, off
// while busy or while `disabled` (the toolbar's batches). Both read the run's progress while busy.
export function FilmRunButton({
  run,
  layout,
  shotCount,
  stale = false,
  disabled = false,
}: {
  run: FilmRun;
  layout: Layout;
  shotCount: number;
  stale?: boolean;
  disabled?: boolean;
}) {
  if (layout === 'list') {
    return (
      <Button size="small" disabled={disabled || shotCount === 0 || run.busy || run.keyActive} onClick={() => void run.start()}>
        {filmButtonLabel(run.busy, run.progress, run.keyActive)}
      </Button>
    );
  }
  return (
    <FilmStaleMark stale={stale} busy={run.busy}>
      <Button size="small" type="primary" disabled={disabled || run.busy} onClick={() => void run.start()}>
        {run.busy ? run.progress || '成片中…' : '生成成片'}
      </Button>
    </FilmStaleMark>
  );
}

const STATUS_COLOURS: Record<string, string> = { done: 'success', failed: 'error', running: 'processing', pending: 'default', cancelled: 'default' };

// Stops the chapter's film under way; the run itself then ends as stopped.
async function stopFilm(chapterId: number) {
  try {
    await mediaApi.cancelChapterFilm(chapterId);
    message().info('正在停止成片…');
  } catch (e) {
    reportError(e, { dialogs: false });
  }
}

// The list layout's film box: shown once the chapter has a film task; a running one can be stopped.
export function FilmBox({ chapterId, film, stale }: { chapterId: number | null; film: ChapterFilm; stale: boolean }) {
  const [playing, setPlaying] = useState(false);
  const f = film.film;
  if (!f || chapterId === null) return null;
  const ready = filmReady(f);
  const running = f.status === 'running' || f.status === 'pending';
  return (
    <div className="film-box" data-status={f.status}>
      <div className="film-box-head">
        <FilmStaleMark stale={stale}>
          <span className="film-box-title">本章成片</span>
        </FilmStaleMark>
        <Tag color={STATUS_COLOURS[f.status] ?? 'default'}>{taskStatusLabel(f.status)}</Tag>
        {f.status === 'failed' && f.error ? <span className="film-box-error">{f.error}</span> : null}
        {running ? (
          <span className="film-box-actions">
            <Button size="small" danger onClick={() => void stopFilm(chapterId)}>
              停止
            </Button>
          </span>
        ) : null}
        {ready ? (
          <span className="film-box-actions">
            {film.url ? (
              <Button size="small" onClick={() => setPlaying((p) => !p)}>
                {playing ? '收起预览' : '预览'}
              </Button>
            ) : null}
            <Button size="small" onClick={() => void exportChapterFilm(chapterId, '本章成片.mp4')}>
              导出
            </Button>
          </span>
        ) : null}
      </div>
      {ready && playing && film.url ? <video className="film-box-player" src={film.url} controls preload="metadata" /> : null}
    </div>
  );
}

// The studio inspector's "完整片" tab: the newest done film (or the way to make one), its caption (a warning
// while stale) and the film's exports. `film` comes from useChapterFilm(chapterId, {doneOnly: true}).
export function FilmTab({ chapterId, film, stale }: { chapterId: number | null; film: ChapterFilm; stale: boolean }) {
  const ready = filmReady(film.film);
  return (
    <div className="film-tab">
      <div className="film-tab-frame">
        {ready && film.url ? (
          <video className="film-tab-player" src={film.url} controls preload="metadata" />
        ) : (
          <div className="film-tab-empty">本章还没有成片，去顶栏「生成成片」</div>
        )}
      </div>
      {stale ? (
        <div className="film-tab-caption film-tab-stale">
          ⚠ 成片已过期：有分镜在生成成片之后才完成，当前成片未包含它们。请到顶栏「生成成片」重新合成
        </div>
      ) : (
        <div className="film-tab-caption">整章完整成片 · 竖屏 9:16</div>
      )}
      <div className="film-tab-bar">
        <Button size="small" disabled={!ready || chapterId === null} onClick={() => chapterId !== null && void exportChapterFilm(chapterId, '成片.mp4')}>
          {' 导出成片'}
        </Button>
        <Button size="small" disabled={chapterId === null} onClick={() => chapterId !== null && void exportJianyingDraft(chapterId, { layout: 'studio' })}>
          {' 导出剪映草稿'}
        </Button>
      </div>
    </div>
  );
}
