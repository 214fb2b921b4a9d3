// The toolbar of the list layout: AI storyboard, a manual shot, the models of this session's media jobs, the
// chapter batches with their counts and stops, the material library's fills, clip import, the chapter film, the
// task centre, the exports, and the shot count.
import { Button, Select, Tooltip } from 'antd';
import { memo, useMemo } from 'react';
import type { ApiProvider } from '../../api';
import { ExportMenu, FilmRunButton, type FilmRun, type MaterialFill } from '../film';
import { useModelCatalog } from '../../hooks/useModelCatalog';
import { modelOptions, type ModelKind } from '../../lib/modelCatalog';
import { useStoryboardGenStore } from '../../store/ai';
import { pickProvider, useModelOverrideStore } from '../../store/misc';
import type { ChapterBatches } from './chapterBatches';
import { batchButtonLabel, type BatchKind } from './model';

const MODEL_PICKERS: { kind: ModelKind; tip: string; fallback: string; field: 'imageModel' | 'videoModel' | 'ttsModel' }[] = [
  { kind: 'image', tip: '本次生图用的模型（空=用设置里的默认）', fallback: '生图模型', field: 'imageModel' },
  { kind: 'video', tip: '本次视频用的模型（空=用设置里的默认）', fallback: '视频模型', field: 'videoModel' },
  { kind: 'tts', tip: '本次配音用的模型（空=用设置里的默认）', fallback: '配音模型', field: 'ttsModel' },
];

function MediaModelPickers({ providers }: { providers: readonly ApiProvider[] }) {
  const models = useModelOverrideStore();
  const catalog = useModelCatalog();
  const setters = { imageModel: models.setImageModel, videoModel: models.setVideoModel, ttsModel: models.setTtsModel };
  return (
    <>
      {MODEL_PICKERS.map((m) => {
        const providerModel = pickProvider([...providers], m.kind)?.model ?? '';
        return (
          <Tooltip key={m.kind} title={m.tip}>
            <Select
              size="small"
              aria-label={m.fallback}
              className="storyboard-model-picker"
              showSearch
              allowClear
              placeholder={providerModel || m.fallback}
              value={models[m.field] || undefined}
              options={modelOptions(catalog, m.kind, providerModel).map((v) => ({ value: v, label: v }))}
              onChange={(v?: string) => setters[m.field](v ?? '')}
              style={{ width: 150 }}
            />
          </Tooltip>
        );
      })}
    </>
  );
}

export interface ToolbarState {
  shotCount: number;
  generating: boolean;
  imageGen: boolean;
  stockFootage: boolean;
  estimate: string | null;
  providers: readonly ApiProvider[];
  batches: ChapterBatches;
  // Active keys of the chapter's batches (here or in the background).
  keys: Record<BatchKind, boolean>;
  shotImageRunning: boolean;
  shotVideoRunning: boolean;
  shotVoiceRunning: boolean;
  onGenerate: () => void;
  onAddShot: () => void;
  onStop: (kind: BatchKind) => void;
  chapterId: number | null;
  film: FilmRun;
  fill: MaterialFill;
  onMaterials: () => void;
  onTaskCenter: () => void;
  shotCountNow: () => number;
}

// Drawn again only when one of its inputs changes, not at every change of the list below it.
export const ListToolbar = memo(function ListToolbar(t: ToolbarState) {
  const { batches, keys } = t;
  const none = t.shotCount === 0;
  const imageBatch = keys.image || batches.progress.image !== null;
  const videoBatch = keys.video || batches.progress.video !== null;
  const voiceBatch = keys.voice || batches.progress.voice !== null;
  const estimateTip = useMemo(() => '按各镜口播字数估算节奏；成片实际时长以真实配音为准', []);
  return (
    <div className="storyboard-toolbar">
      <Button type="primary" size="small" disabled={t.generating} onClick={t.onGenerate}>
        {t.generating ? '拆分镜中…' : 'AI 生成分镜'}
      </Button>
      {t.generating ? (
        <Button size="small" danger onClick={() => useStoryboardGenStore.getState().stop()}>
          停止
        </Button>
      ) : null}
      <Button size="small" onClick={t.onAddShot}>
        手动加镜
      </Button>
      {t.imageGen ? (
        <>
          <MediaModelPickers providers={t.providers} />
          <Button size="small" disabled={none || imageBatch || t.shotImageRunning} onClick={() => void batches.runImages()}>
            {batchButtonLabel('image', batches.progress.image, keys.image)}
          </Button>
          {imageBatch ? (
            <Button size="small" danger onClick={() => t.onStop('image')}>
              停止
            </Button>
          ) : null}
          <Button
            size="small"
            disabled={none || videoBatch || t.shotVideoRunning || imageBatch || t.shotImageRunning}
            onClick={() => void batches.runVideos()}
          >
            {batchButtonLabel('video', batches.progress.video, keys.video)}
          </Button>
          {videoBatch ? (
            <Button size="small" danger onClick={() => t.onStop('video')}>
              停止
            </Button>
          ) : null}
        </>
      ) : null}
      {t.stockFootage ? (
        <>
          {t.imageGen ? (
            <Tooltip title="非实拍镜 AI 出图（后端自动跳过实拍）+ 实拍镜从素材库铺满，智能分流">
              <Button size="small" disabled={t.fill.painting || t.fill.filling || imageBatch} onClick={() => void t.fill.paint()}>
                {t.fill.painting ? '成画中…' : '一键成画'}
              </Button>
            </Tooltip>
          ) : null}
          <Button size="small" onClick={t.onMaterials}>
            素材库
          </Button>
          <Tooltip title="从私有素材库给本章分镜按检索词匹配填充画面">
            <Button size="small" disabled={t.fill.filling || t.fill.painting} onClick={() => void t.fill.fill()}>
              {t.fill.filling ? '铺满中…' : '一键铺满'}
            </Button>
          </Tooltip>
        </>
      ) : null}
      {t.stockFootage && t.estimate !== null ? (
        <Tooltip title={estimateTip}>
          <span className="storyboard-estimate">预估 ~{t.estimate}</span>
        </Tooltip>
      ) : null}
      <Tooltip title="在即梦/可灵等平台做好视频（含视频生视频）后，多选导入，按顺序对应分镜，零额外费用">
        <Button size="small" disabled={none || batches.importing || videoBatch} onClick={() => void batches.importClips()}>
          {batches.importing ? '导入中…' : '导入视频'}
        </Button>
      </Tooltip>
      <Button
        size="small"
        disabled={none || voiceBatch || t.shotVoiceRunning || imageBatch || t.shotImageRunning}
        onClick={() => void batches.runVoices()}
      >
        {batchButtonLabel('voice', batches.progress.voice, keys.voice)}
      </Button>
      {voiceBatch ? (
        <Button size="small" danger onClick={() => t.onStop('voice')}>
          停止
        </Button>
      ) : null}
      <FilmRunButton run={t.film} layout="list" shotCount={t.shotCount} />
      <Button size="small" disabled={none} onClick={t.onTaskCenter}>
        任务中心
      </Button>
      <ExportMenu chapterId={t.chapterId} shotCount={t.shotCountNow} layout="list" />
      <span className="storyboard-count">共 {t.shotCount} 镜</span>
    </div>
  );
});
