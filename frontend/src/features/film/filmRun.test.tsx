import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { FilmTask } from '../../api/types';
import { loadKit } from '../../lib/kit';
import { useBusyStore } from '../../store/misc';
import { buttonIn, click, pageTests, settle } from '../../test/mount';
import { argsOf } from '../../test/recordFeedback';
import { useChapterFilm, useFilmRun } from './chapterFilm';
import { FilmBox, FilmRunButton } from './FilmViews';

vi.setConfig({ testTimeout: 120_000 });
const page = pageTests({ before: () => loadKit(), reset: () => useBusyStore.setState({ active: {} }) });

const film = (id: number, status: string, over: Partial<FilmTask> = {}): FilmTask => ({
  id,
  project_id: 1,
  chapter_id: 10,
  status,
  result_path: status === 'done' ? `films/ch10_${id}.mp4` : null,
  error: null,
  created_at: '2026-03-01 10:00:00',
  updated_at: '2026-03-01 10:00:00',
  ...over,
});

// The list layout's film pieces as its toolbar and box use them.
function ListFilm({ shots }: { shots: number }) {
  const chapterFilm = useChapterFilm(10);
  const run = useFilmRun({
    projectId: 1,
    chapterId: 10,
    layout: 'list',
    shotCount: () => shots,
    onFilm: chapterFilm.show,
    onFailed: () => void chapterFilm.reload(),
  });
  return (
    <div>
      <FilmRunButton run={run} layout="list" shotCount={shots} />
      <FilmBox chapterId={10} film={chapterFilm} stale={false} />
    </div>
  );
}

interface Confirm {
  title: string;
  okText: string;
  onOk: () => void;
  onCancel: () => void;
}

// The program found ffmpeg on the system.
const ffmpegFound = () => ({ installed: true, path: 'ffmpeg', source: 'system' });

const services = { 'path.appDataDir': () => '/data', 'path.join': (a: Record<string, unknown>) => (a.parts as string[]).join('/') };

describe('a chapter film run in the list layout', () => {
  it('reads its progress while it runs, shows the answered film, and lets go of its key', async () => {
    let answer: (f: FilmTask) => void = () => {};
    const { el, backend, seen } = await page.show(
      <ListFilm shots={3} />,
      {
        list_film_tasks: () => [],
        ffmpeg_status: ffmpegFound,
        generate_chapter_film: () => new Promise<FilmTask>((r) => (answer = r)),
      },
      services,
    );
    expect(el.querySelector('.film-box')).toBeNull();
    await click(buttonIn(el, '生成本章成片')!);
    const [confirm] = argsOf<Confirm>(seen, 'modal.confirm');
    expect(confirm.title).toBe('生成本章成片');
    expect(confirm.okText).toBe('开始生成');
    await act(async () => confirm.onOk());
    await settle();
    expect(useBusyStore.getState().active['film:10']).toBe(true);
    expect(el.querySelector('button')!.textContent).toBe('准备中…');
    expect(el.querySelector('button')!.disabled).toBe(true);

    const texts: string[] = [];
    for (const [event, payload] of [
      ['ffmpeg://download-progress', { phase: 'download', message: '' }],
      ['ffmpeg://download-progress', { phase: 'download', message: '下载 ffmpeg 40%' }],
      ['film://progress', { phase: 'mux', current: 2, total: 3 }],
      ['film://progress', { phase: 'concat', current: 3, total: 3 }],
      ['film://progress', { phase: 'done', current: 3, total: 3 }],
    ] as const) {
      await act(async () => backend.emit(event, payload));
      texts.push(el.querySelector('button')!.textContent ?? '');
    }
    expect(texts).toEqual(['处理 ffmpeg…', '下载 ffmpeg 40%', '合成分镜 2/3', '拼接成片中…', '即将完成…']);

    await act(async () => answer(film(7, 'done')));
    await settle();
    expect(backend.argsOf('generate_chapter_film')).toEqual([{ projectId: 1, chapterId: 10, transition: 'fade', transitionSecs: 0.3 }]);
    expect(argsOf(seen, 'message.success')).toEqual(['本章成片完成']);
    expect(useBusyStore.getState().active['film:10']).toBeUndefined();
    expect(buttonIn(el, '生成本章成片')!.disabled).toBe(false);
    const box = el.querySelector('.film-box')!;
    expect(box.textContent).toContain('本章成片');
    expect(box.textContent).toContain('已完成');
    await click(buttonIn(box, '预览')!);
    expect(box.querySelector('video')!.getAttribute('src')).toBe('/data/films/ch10_7.mp4');
    expect(buttonIn(box, '收起预览')).toBeDefined();

  });

  it('a failed run reports the error and shows the film task read again, with its error', async () => {
    let films: FilmTask[] = [film(3, 'done')];
    const { el, backend, seen } = await page.show(
      <ListFilm shots={2} />,
      {
        list_film_tasks: () => films,
        ffmpeg_status: ffmpegFound,
        generate_chapter_film: () => {
          films = [film(4, 'failed', { error: 'ffmpeg 退出码 1' }), ...films];
          throw { code: 'INTERNAL', message: 'ffmpeg 退出码 1' };
        },
      },
      services,
    );
    expect(el.querySelector('.film-box')!.textContent).toContain('已完成');
    await click(buttonIn(el, '生成本章成片')!);
    await act(async () => argsOf<Confirm>(seen, 'modal.confirm')[0].onOk());
    await settle();
    expect(argsOf(seen, 'message.error')).toEqual(['ffmpeg 退出码 1']);
    expect(backend.argsOf('list_film_tasks')).toHaveLength(2);
    const box = el.querySelector('.film-box')!;
    expect(box.textContent).toContain('失败');
    expect(box.textContent).toContain('ffmpeg 退出码 1');
    expect(buttonIn(box, '导出')).toBeUndefined();
  });

  it('off without shots; a key active elsewhere reads as a background run', async () => {
    const { el, backend, seen } = await page.show(<ListFilm shots={0} />, { list_film_tasks: () => [] }, services);
    expect(buttonIn(el, '生成本章成片')!.disabled).toBe(true);
    await page.rerender(<ListFilm shots={2} />);
    await act(async () => useBusyStore.getState().begin('film:10'));
    expect(buttonIn(el, '后台成片中…')!.disabled).toBe(true);
    expect(backend.argsOf('generate_chapter_film')).toEqual([]);
    expect(argsOf(seen, 'modal.confirm')).toEqual([]);
  });
});
