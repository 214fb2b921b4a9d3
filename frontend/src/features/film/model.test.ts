// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import type { FilmTask } from '../../api/types';
import { setTransport } from '../../api/transport';
import { fakeBackend } from '../../test/fakeBackend';
import { mediaTaskRecord } from '../../test/records';
import { importMaterials } from './MaterialLibraryDrawer';
import {
  filmButtonLabel,
  filmProgressText,
  filmStale,
  ffmpegProgressText,
  needsAiPictures,
  splitTags,
  taskCenterRows,
} from './model';

const film = (id: number, status: string, updated_at: string, over: Partial<FilmTask> = {}): FilmTask => ({
  id,
  project_id: 1,
  chapter_id: 10,
  status,
  result_path: status === 'done' ? `films/f${id}.mp4` : null,
  error: null,
  created_at: '2026-03-01 09:00:00',
  updated_at,
  ...over,
});
const clip = (status: string, updated_at: string, kind = 'video') => mediaTaskRecord(status, { kind, updated_at });

describe('a stale film', () => {
  // Films come newest first.
  it.each([
    ['no film at all', [], [clip('done', '2026-03-01 12:00:00')], false],
    ['only a failed film', [film(1, 'failed', '2026-03-01 10:00:00')], [clip('done', '2026-03-01 12:00:00')], false],
    ['a clip finished after the film', [film(1, 'done', '2026-03-01 10:00:00')], [clip('done', '2026-03-01 10:00:01')], true],
    ['the clip finished before the film', [film(1, 'done', '2026-03-01 10:00:00')], [clip('done', '2026-03-01 09:59:59')], false],
    ['the same second is not later', [film(1, 'done', '2026-03-01 10:00:00')], [clip('done', '2026-03-01 10:00:00')], false],
    ['a later clip that failed', [film(1, 'done', '2026-03-01 10:00:00')], [clip('failed', '2026-03-01 11:00:00')], false],
    ['a later voice-over', [film(1, 'done', '2026-03-01 10:00:00')], [clip('done', '2026-03-01 11:00:00', 'tts')], false],
    [
      'a newer failed film leaves the done one compared',
      [film(2, 'failed', '2026-03-01 12:00:00'), film(1, 'done', '2026-03-01 10:00:00')],
      [clip('done', '2026-03-01 11:00:00')],
      true,
    ],
    [
      'a done film without a file does not count',
      [film(2, 'done', '2026-03-01 12:00:00', { result_path: '' }), film(1, 'done', '2026-03-01 10:00:00')],
      [clip('done', '2026-03-01 11:00:00')],
      true,
    ],
    [
      'no update time: the creation time',
      [film(1, 'done', '', { created_at: '2026-03-01 10:00:00' })],
      [clip('done', '2026-03-01 10:30:00')],
      true,
    ],
  ])('%s', (_name, films, tasks, stale) => {
    expect(filmStale(films as FilmTask[], tasks)).toBe(stale);
  });
});

describe('tags as typed', () => {
  it.each([
    ['one full-width and two ASCII commas with a blank entry', '空镜，城市, ,现代', ['空镜', '城市', '现代']],
    ['spaces around names are dropped', '  夜景 ,  车流  ', ['夜景', '车流']],
    ['nothing typed', '', []],
    ['only separators', ' ，, ,', []],
    ['a name with an inner space stays whole', '城市 夜景,延时', ['城市 夜景', '延时']],
  ])('%s', (_name, text, tags) => {
    expect(splitTags(text)).toEqual(tags);
  });
});

describe('film run texts', () => {
  it.each([
    [{ phase: 'mux', current: 2, total: 5 }, '合成分镜 2/5'],
    [{ phase: 'concat', current: 0, total: 0 }, '拼接成片中…'],
    [{ phase: 'done', current: 5, total: 5 }, '即将完成…'],
    [{ phase: 'other', current: 0, total: 0 }, null],
  ])('%o reads %s', (p, text) => {
    expect(filmProgressText(p)).toBe(text);
  });

  it('an ffmpeg event without a message reads the stand-in', () => {
    expect(ffmpegProgressText({ message: '' })).toBe('处理 ffmpeg…');
    expect(ffmpegProgressText({ message: '下载中 40%' })).toBe('下载中 40%');
  });

  it.each([
    [true, '合成分镜 1/3', true, '合成分镜 1/3'],
    [true, '', true, '成片中…'],
    [false, '', true, '后台成片中…'],
    [false, '', false, '生成本章成片'],
  ])('busy %s, text "%s", key %s: %s', (busy, progress, key, label) => {
    expect(filmButtonLabel(busy, progress, key)).toBe(label);
  });
});

describe('task centre rows', () => {
  it('types, owners and order, newest first by time text', () => {
    const media = [
      mediaTaskRecord('failed', { id: 1, shot_id: 7, kind: 'video', updated_at: '2026-03-01 10:00:02', error: '超时' }),
      mediaTaskRecord('done', { id: 2, shot_id: 99, kind: 'image', updated_at: '2026-03-01 10:00:05' }),
      mediaTaskRecord('done', { id: 3, shot_id: 7, kind: 'tts', updated_at: '2026-03-01 10:00:01' }),
    ];
    const films = [film(4, 'done', '2026-03-01 10:00:03')];
    const rows = taskCenterRows(media, films, [{ id: 7, shot_no: 3 }], 'list');
    expect(rows.map((r) => [r.type, r.owner, r.statusLabel, r.time])).toEqual([
      ['出图', '镜#99', '已完成', '2026-03-01 10:00:05'],
      ['成片', '本章', '已完成', '2026-03-01 10:00:03'],
      ['视频', '镜3', '失败', '2026-03-01 10:00:02'],
      ['配音', '镜3', '已完成', '2026-03-01 10:00:01'],
    ]);
    expect(rows[2].error).toBe('超时');
    // The studio reads "完成" for a done task.
    expect(taskCenterRows([], films, [], 'studio')[0].statusLabel).toBe('完成');
  });
});

describe('一键成画 draws pictures first', () => {
  it.each([
    ['a chart shot with a prompt', [{ image_prompt: '柱状图', visual_kind: '图表' }], true],
    ['a shot without a kind', [{ image_prompt: '城市', visual_kind: '' }], true],
    ['only footage shots', [{ image_prompt: '城市', visual_kind: '实拍' }, { image_prompt: '教室', visual_kind: '课件' }], false],
    ['a chart shot without a prompt', [{ image_prompt: '  ', visual_kind: '图表' }], false],
  ])('%s', (_name, shots, draws) => {
    expect(needsAiPictures(shots)).toBe(draws);
  });
});

describe('material import', () => {
  afterEach(() => setTransport(null));

  it('a file that fails is skipped and counted out', async () => {
    const backend = fakeBackend({
      material_add: (a) => {
        if (a.srcPath === '/m/b.png') throw { code: 'INVALID_INPUT', message: 'bad' };
        return { id: 1 };
      },
    });
    expect(await importMaterials(['/m/a.mp4', '/m/b.png', '/m/c.jpg'])).toBe(2);
    expect(backend.argsOf('material_add').map((a) => a.srcPath)).toEqual(['/m/a.mp4', '/m/b.png', '/m/c.jpg']);
  });
});
