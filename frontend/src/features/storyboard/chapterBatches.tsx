// The chapter batches of both storyboard layouts: pictures, clips and voice-overs for every shot that can take
// one, with progress, stop and the chapter's active-job keys, and the import of finished clips in shot order. A
// batch outlives the view that started it (its key stays active until its call returns); its counts live only
// here. The studio layout sends no model choices, words its confirmations and endings its own way and reads the
// shots again after each batch.
import { Checkbox } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from '../../lib/router';
import {
  dialogApi,
  listen,
  mediaApi,
  reportError,
  storyboardApi,
  type EventName,
  type Events,
  type MediaProgress,
  type StoryboardShot,
} from '../../api';
import { message, modal } from '../../lib/feedback';
import { chosenPaths } from '../../lib/paths';
import { useBusyStore, useModelOverrideStore } from '../../store/misc';
import {
  batchKey,
  imageBatchShots,
  VIDEO_FILTER,
  videoBatchShots,
  voiceBatchShots,
  type BatchKind,
  type BatchProgress,
} from './model';

// Asks a yes-or-no question; resolves true for yes.
export function confirmed(config: { title: string; content: ReactNode; okText: string; cancelText?: string }): Promise<boolean> {
  return new Promise((resolve) =>
    modal().confirm({
      ...config,
      cancelText: config.cancelText ?? '取消',
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    }),
  );
}

const VIDEO_FORMAT = '竖屏 9:16 · 720p · 约 5 秒/镜';

// Batches asked to stop, by key: the stop may come from another view than the one that waits for the batch.
const stopsAsked = new Set<string>();

// Stops the chapter's running batch of a kind (the back end's stop belongs to the batch that runs, wherever it
// was started); the view waiting for it then ends it as stopped. A stop that fails is told, and the batch goes on
// as running.
export function stopChapterBatch(kind: BatchKind, chapterId: number) {
  const key = batchKey(kind, chapterId);
  stopsAsked.add(key);
  const stop =
    kind === 'image'
      ? storyboardApi.cancelChapterImages(chapterId)
      : kind === 'video'
        ? mediaApi.cancelChapterVideos(chapterId)
        : mediaApi.cancelChapterAudios(chapterId);
  void stop.catch((e) => {
    stopsAsked.delete(key);
    reportError(e, { dialogs: false });
  });
}

export type BatchLayout = 'list' | 'studio';

interface Options {
  chapterId: number | null;
  // The shots on screen now.
  shots: () => StoryboardShot[];
  // A batch's answer for the chapter still on screen.
  replaceShots: (chapterId: number, shots: StoryboardShot[]) => void;
  reload: () => void;
  layout?: BatchLayout;
}

export interface ChapterBatches {
  progress: Record<BatchKind, BatchProgress | null>;
  importing: boolean;
  // `confirm: false`: without the confirmation ("一键成画" runs it as its first step).
  runImages: (options?: { confirm?: boolean }) => Promise<void>;
  runVideos: () => Promise<void>;
  runVoices: () => Promise<void>;
  importClips: () => Promise<void>;
}

const NO_PROGRESS: Record<BatchKind, BatchProgress | null> = { image: null, video: null, voice: null };

export function useChapterBatches({ chapterId, shots, replaceShots, reload, layout = 'list' }: Options): ChapterBatches {
  const studio = layout === 'studio';
  // The model chosen for this session's jobs of a kind; the studio layout leaves the provider's own.
  const modelOf = (field: 'imageModel' | 'videoModel' | 'ttsModel') =>
    studio ? undefined : useModelOverrideStore.getState()[field] || undefined;
  const navigate = useNavigate();
  const [progress, setProgress] = useState(NO_PROGRESS);
  const [importing, setImporting] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  // Counts are the view's own: a new chapter starts without them.
  useEffect(() => setProgress(NO_PROGRESS), [chapterId]);
  const chapterRef = useRef(chapterId);
  chapterRef.current = chapterId;

  const show = useCallback((kind: BatchKind, chapter: number, p: BatchProgress | null) => {
    if (live.current && chapterRef.current === chapter) setProgress((s) => ({ ...s, [kind]: p }));
  }, []);

  // Runs one batch under its key, with its listener in place before the call and removed when the call returns.
  const runBatch = useCallback(
    async <E extends EventName>(
      kind: BatchKind,
      chapter: number,
      total: number,
      event: E,
      onEvent: (payload: Events[E]) => void,
      call: () => Promise<void>,
      onError: (e: unknown) => void,
    ) => {
      const key = batchKey(kind, chapter);
      stopsAsked.delete(key);
      useBusyStore.getState().begin(key);
      show(kind, chapter, { done: 0, total });
      let unlisten: (() => void) | null = null;
      try {
        unlisten = await listen(event, (e) => onEvent(e.payload));
        await call();
      } catch (e) {
        onError(e);
      } finally {
        unlisten?.();
        show(kind, chapter, null);
        useBusyStore.getState().end(key);
      }
    },
    [show],
  );

  const runImages = useCallback(async ({ confirm = true }: { confirm?: boolean } = {}) => {
    const chapter = chapterId;
    if (chapter === null) return;
    const targets = imageBatchShots(shots());
    if (targets.length === 0) {
      message().warning('本章没有可出图的分镜（需先有出图提示词）');
      return;
    }
    const ok =
      !confirm ||
      (await confirmed({
        title: '全章出图',
        content: `将为 ${targets.length} 个分镜调用生图 API 出图（按张计费），确定继续？`,
        okText: '开始出图',
      }));
    if (!ok) return;
    const ids = new Set(targets.map((s) => s.id));
    // The shots the batch ended, drawn or failed: a stopped batch ends fewer than it planned.
    const ended = { ok: 0, failed: 0, total: targets.length };
    await runBatch(
      'image',
      chapter,
      targets.length,
      'storyboard://image-progress',
      (p) => {
        if (!p || p.phase !== 'done' || !ids.has(p.shotId)) return;
        ended.total = p.total;
        if (p.ok) ended.ok += 1;
        else ended.failed += 1;
        show('image', chapter, { done: p.index, total: p.total });
      },
      async () => {
        const list = await storyboardApi.generateChapterImages(chapter, modelOf('imageModel'));
        replaceShots(chapter, list);
        const failed = list.filter((s) => s.status === 'failed').length;
        if (stopsAsked.has(batchKey('image', chapter))) {
          const rest = Math.max(0, ended.total - ended.ok - ended.failed);
          message().warning(`全章出图已停止：出图 ${ended.ok} 镜，失败 ${ended.failed} 镜，未出 ${rest} 镜`);
          if (studio && chapterRef.current === chapter) reload();
          return;
        }
        if (studio) message().success('全章出图完成（失败镜可单独重试）');
        else if (failed > 0) message().warning(`全章出图完成，${failed} 镜失败可单独重试`);
        else message().success('全章出图完成');
        if (studio && chapterRef.current === chapter) reload();
      },
      (e) => {
        reportError(e, { navigate });
        if (chapterRef.current === chapter) reload();
      },
    );
  }, [chapterId, shots, replaceShots, reload, runBatch, show, navigate, studio]);

  // Clips and voice-overs count a shot once its job of that kind is done.
  const countDone = (kind: BatchKind, chapter: number, media: string, ids: Set<number>, done: Set<number>) => {
    return (p: MediaProgress) => {
      if (!p || p.kind !== media || p.phase !== 'done' || !ids.has(p.shotId)) return;
      done.add(p.shotId);
      show(kind, chapter, { done: done.size, total: ids.size });
    };
  };
  // A stopped batch says so, with what it made; false when it ran to its end.
  const saidStopped = (kind: BatchKind, chapter: number, done: number, total: number) => {
    if (!stopsAsked.has(batchKey(kind, chapter))) return false;
    const what = kind === 'video' ? '全章视频' : '全章配音';
    message().warning(`${what}已停止：完成 ${done}/${total} 镜`);
    return true;
  };

  const runVideos = useCallback(async () => {
    const chapter = chapterId;
    if (chapter === null) return;
    const targets = videoBatchShots(shots());
    if (targets.length === 0) {
      message().warning('本章没有已出图的分镜（图生视频需先出图作首帧）');
      return;
    }
    // The studio layout asks without the link choice and links nothing.
    const link = { on: !studio };
    const ok = await confirmed({
      title: '全章生成视频',
      content: studio ? (
        `将为 ${targets.length} 个已出图分镜逐个图生视频（竖屏 9:16 · 约 5 秒/镜），按时长计费、串行较慢。`
      ) : (
        <div className="batch-video-confirm">
          <p>{`将为 ${targets.length} 个已出图分镜逐个图生视频（${VIDEO_FORMAT}），按时长计费、串行较慢（单镜数分钟）。`}</p>
          <LinkCheck onChange={(on) => (link.on = on)} />
          <p className="batch-video-note">
            每镜以下一镜的出图作尾帧，让画面收束到下一镜的起始画面，成片切点更连贯。 用的是现成的图，不额外花钱；当前供应商不支持时会自动跳过此项。
          </p>
        </div>
      ),
      okText: '开始生成',
    });
    if (!ok) return;
    const ids = new Set(targets.map((s) => s.id));
    const done = new Set<number>();
    await runBatch(
      'video',
      chapter,
      targets.length,
      'media://task-progress',
      countDone('video', chapter, 'video', ids, done),
      async () => {
        await mediaApi.generateChapterVideos(chapter, modelOf('videoModel'), link.on);
        if (!saidStopped('video', chapter, done.size, ids.size)) message().success('全章图生视频完成（失败镜可单独重试）');
        if (studio && chapterRef.current === chapter) reload();
      },
      (e) => reportError(e, { navigate }),
    );
  }, [chapterId, shots, runBatch, show, navigate, studio, reload]);

  const runVoices = useCallback(async () => {
    const chapter = chapterId;
    if (chapter === null) return;
    const targets = voiceBatchShots(shots());
    if (targets.length === 0) {
      message().warning('本章没有可配音的分镜（需先有对白/旁白）');
      return;
    }
    const ok = await confirmed({
      title: '全章配音',
      content: `将为 ${targets.length} 个有对白/旁白的分镜调用配音 API（TTS 按字符计费），确定继续？`,
      okText: '开始配音',
    });
    if (!ok) return;
    const ids = new Set(targets.map((s) => s.id));
    const done = new Set<number>();
    await runBatch(
      'voice',
      chapter,
      targets.length,
      'media://task-progress',
      countDone('voice', chapter, 'tts', ids, done),
      async () => {
        await mediaApi.generateChapterAudios(chapter, false, modelOf('ttsModel'));
        if (!saidStopped('voice', chapter, done.size, ids.size)) message().success('全章配音完成（失败镜可单独重试）');
        if (studio && chapterRef.current === chapter) reload();
      },
      // The missing-voice dialog, else the missing-provider dialog, else the message.
      (e) => reportError(e, { navigate }),
    );
  }, [chapterId, shots, runBatch, show, navigate, studio, reload]);

  const importClips = useCallback(async () => {
    const chapter = chapterId;
    if (chapter === null) return;
    if (shots().length === 0) {
      message().warning('本章还没有分镜，无法导入视频');
      return;
    }
    setImporting(true);
    try {
      const paths = chosenPaths(await dialogApi.open({ multiple: true, filters: [VIDEO_FILTER] }));
      if (paths.length === 0) return;
      const n = await mediaApi.importChapterVideos(chapter, paths);
      message().success(studio ? `已导入 ${n} 个视频（按顺序对应分镜）` : `已导入 ${n} 个视频（按顺序对应分镜），可预览 / 纳入成片`);
      if (chapterRef.current === chapter) reload();
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      if (live.current) setImporting(false);
    }
  }, [chapterId, shots, reload, studio]);

  // The same object while nothing in it changes, so the toolbar is not drawn again for nothing.
  return useMemo(
    () => ({ progress, importing, runImages, runVideos, runVoices, importClips }),
    [progress, importing, runImages, runVideos, runVoices, importClips],
  );
}

// The confirmation's "镜间自动衔接（首尾帧）" check, on at first.
function LinkCheck({ onChange }: { onChange: (on: boolean) => void }) {
  const [on, setOn] = useState(true);
  return (
    <Checkbox
      checked={on}
      onChange={(e) => {
        setOn(e.target.checked);
        onChange(e.target.checked);
      }}
    >
      镜间自动衔接（首尾帧）
    </Checkbox>
  );
}
