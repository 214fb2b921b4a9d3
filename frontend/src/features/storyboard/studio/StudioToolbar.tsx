// The studio's toolbar over the whole chapter: art style, the storyboard's chat provider, AI storyboard, the
// chapter batches with their counts and stops, the estimate, clip import, and the film, export, task and material
// actions. Its batch buttons follow what runs, not only its own calls: a batch started by the list layout (its
// active-job key) or a shot's job running in the back end keeps them off, and a running batch offers its stop.
import { Button, Tooltip } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import type { StoryboardShot } from '../../../api';
import { ArtStylePicker } from '../../../components/ArtStylePicker';
import { useEvent } from '../../../hooks/useEvent';
import { supportsImageGen, usesStockFootage } from '../../../lib/contentTypes';
import { estimateChapterSeconds, formatSeconds } from '../../../lib/shotDuration';
import { useStoryboardGenStore } from '../../../store/ai';
import {
  ExportMenu,
  FilmRunButton,
  MaterialLibraryDrawer,
  TaskCenterDrawer,
  useFilmRun,
  useFilmStale,
  useMaterialFill,
} from '../../film';
import { confirmed, stopChapterBatch, useChapterBatches } from '../chapterBatches';
import { ChatProviderPicker, useChatProviderChoice } from '../ChatProviderPicker';
import { useBusyStore } from '../../../store/misc';
import { batchButtonLabel, batchKey, type BatchKind } from '../model';
import { useRunningMedia } from '../useRunningMedia';

interface Props {
  projectId: number;
  chapterId: number | null;
  contentType: string | null;
  shots: readonly StoryboardShot[];
  artStyle: string;
  reload: () => void;
}

const STUDIO_BATCH_TEXTS: Record<BatchKind, string[]> = {
  image: ['全章出图', '出图'],
  video: ['全章视频', '视频'],
  voice: ['全章配音', '配音'],
};

export function StudioToolbar({ projectId, chapterId, contentType, shots, artStyle, reload }: Props) {
  const imageGen = supportsImageGen(contentType);
  const stock = usesStockFootage(contentType);
  const chat = useChatProviderChoice();
  const generatingChapterId = useStoryboardGenStore((s) => s.generatingChapterId);
  const generating = generatingChapterId !== null;
  const generatingHere = chapterId !== null && generatingChapterId === chapterId;

  // Shots written so far by this chapter's generation.
  const [drafted, setDrafted] = useState(0);
  useEffect(() => {
    if (!generatingHere) setDrafted(0);
  }, [generatingHere]);
  useEvent('ai://storyboard-progress', (p) => {
    if (p && p.chapterId === chapterId && useStoryboardGenStore.getState().generatingChapterId === chapterId) setDrafted(p.shots);
  });

  const batches = useChapterBatches({ chapterId, shots: () => [...shots], replaceShots: () => {}, reload, layout: 'studio' });
  const { progress } = batches;
  // A batch of the chapter runs here, or elsewhere in the page (its key).
  const active = useBusyStore((s) => s.active);
  const keyOn = (kind: BatchKind) => chapterId !== null && !!active[batchKey(kind, chapterId)];
  const batchOn = (kind: BatchKind) => progress[kind] !== null || keyOn(kind);
  const batchLabel = (kind: BatchKind) =>
    progress[kind]
      ? `${STUDIO_BATCH_TEXTS[kind][1]} ${progress[kind].done}/${progress[kind].total}`
      : keyOn(kind)
        ? batchButtonLabel(kind, null, true)
        : STUDIO_BATCH_TEXTS[kind][0];
  const locked = batchOn('image') || batchOn('video') || batchOn('voice');
  // Shots whose job runs in the back end keep the batches of their kind (and after pictures, all) off.
  const running = useRunningMedia(chapterId);
  const rowsRun = (set: ReadonlySet<number>) => shots.some((s) => set.has(s.id));
  const imagesRun = rowsRun(running.image);
  const clipsRun = rowsRun(running.video);
  const voicesRun = rowsRun(running.tts);
  const none = shots.length === 0;

  // The chapter's film, the material library's fills, the task centre.
  const shotCount = useCallback(() => shots.length, [shots]);
  const film = useFilmRun({ projectId, chapterId, layout: 'studio', shotCount });
  const stale = useFilmStale(chapterId, shots);
  const fill = useMaterialFill({ chapterId, shots: () => shots, reload, runImageBatch: () => batches.runImages({ confirm: false }) });
  const [tasksOpen, setTasksOpen] = useState(false);
  const [materialsOpen, setMaterialsOpen] = useState(false);

  const generate = async () => {
    if (chapterId === null || useStoryboardGenStore.getState().generatingChapterId !== null) return;
    if (shots.length > 0) {
      const ok = await confirmed({ title: '重新生成分镜', content: `将替换本章已有的 ${shots.length} 个分镜，确定继续？`, okText: '替换生成' });
      if (!ok) return;
    }
    useStoryboardGenStore.getState().start({ providerId: chat.chosen, projectId, chapterId });
  };

  return (
    <div className="studio-toolbar storyboard-toolbar">
      {imageGen ? <ArtStylePicker projectId={projectId} initial={artStyle} /> : null}
      <ChatProviderPicker choice={chat} tip="分镜 AI 用的模型/供应商（可按场景切换）" disabled={generatingHere} />
      <Button type="primary" size="small" disabled={generating || locked} onClick={() => void generate()}>
        {generatingHere ? (drafted > 0 ? `拆分镜中 ${drafted} 镜…` : '拆分镜中…') : 'AI 生成分镜'}
      </Button>
      {generatingHere ? (
        <Button size="small" danger onClick={() => useStoryboardGenStore.getState().stop()}>
          停止
        </Button>
      ) : null}
      {imageGen ? (
        <>
          <Button size="small" disabled={locked || imagesRun} onClick={() => void batches.runImages()}>
            {batchLabel('image')}
          </Button>
          {batchOn('image') ? (
            <Button size="small" danger onClick={() => chapterId !== null && stopChapterBatch('image', chapterId)}>
              停止
            </Button>
          ) : null}
          <Button size="small" disabled={locked || clipsRun || imagesRun} onClick={() => void batches.runVideos()}>
            {batchLabel('video')}
          </Button>
          {batchOn('video') ? (
            <Button size="small" danger onClick={() => chapterId !== null && stopChapterBatch('video', chapterId)}>
              停止
            </Button>
          ) : null}
        </>
      ) : null}
      {stock ? (
        <>
          {imageGen ? (
            <Button size="small" disabled={locked || fill.painting || fill.filling} onClick={() => void fill.paint()}>
              {fill.painting ? '成画中…' : '一键成画'}
            </Button>
          ) : null}
          <Button size="small" disabled={locked} onClick={() => setMaterialsOpen(true)}>
            素材库
          </Button>
          <Button size="small" type={imageGen ? 'default' : 'primary'} disabled={locked || fill.filling || fill.painting} onClick={() => void fill.fill()}>
            {fill.filling ? '铺满中…' : '一键铺满'}
          </Button>
          {!none ? (
            <Tooltip title="按各镜口播字数估算节奏；成片实际时长以真实配音为准">
              <span className="storyboard-estimate">预估总时长 ~{formatSeconds(estimateChapterSeconds(shots))}</span>
            </Tooltip>
          ) : null}
        </>
      ) : null}
      <Button size="small" disabled={locked || voicesRun || imagesRun} onClick={() => void batches.runVoices()}>
        {batchLabel('voice')}
      </Button>
      {batchOn('voice') ? (
        <Button size="small" danger onClick={() => chapterId !== null && stopChapterBatch('voice', chapterId)}>
          停止
        </Button>
      ) : null}
      <Button size="small" disabled={locked} onClick={() => void batches.importClips()}>
        导入视频
      </Button>
      <FilmRunButton run={film} layout="studio" shotCount={shots.length} stale={stale} disabled={locked} />
      <ExportMenu chapterId={chapterId} shotCount={shotCount} layout="studio" label=" 导出" disabled={locked} />
      <Button size="small" onClick={() => setTasksOpen(true)}>
        任务中心
      </Button>
      <TaskCenterDrawer
        open={tasksOpen}
        onClose={() => setTasksOpen(false)}
        projectId={projectId}
        chapterId={chapterId}
        shots={[...shots]}
        layout="studio"
        onRetried={() => reload()}
      />
      {stock ? <MaterialLibraryDrawer open={materialsOpen} onClose={() => setMaterialsOpen(false)} /> : null}
    </div>
  );
}
