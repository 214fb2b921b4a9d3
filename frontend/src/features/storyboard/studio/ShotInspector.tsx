// The studio's right column: the focused shot's picture, clip and voice-over in a 9:16 frame with their status,
// records and actions (picture with extra references, still or moving clip, voice-over, clip import, export),
// or the chapter's film. Its media and jobs are useInspectorMedia's.
import { Segmented, Tag } from 'antd';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { dialogApi, mediaApi, reportError, storyboardApi, type Character, type StoryboardShot } from '../../../api';
import { copyText } from '../../../lib/clipboard';
import { message } from '../../../lib/feedback';
import { exportMediaFile, shotMediaName } from '../../../lib/mediaExport';
import { chosenPaths } from '../../../lib/paths';
import { shotVoiceLabel } from '../../../lib/voiceLabel';
import { useMediaUrl } from '../mediaFiles';
import { hasImage, hasVoiceText, taskStatusLabel, VIDEO_FILTER } from '../model';
import { submitClip } from '../shotDialogFields';
import { useNarration } from '../useNarration';
import { ImageRefDialog, type ImageRequest } from './ImageRefDialog';
import { InspectorActions } from './InspectorActions';
import { InspectorFrame, type Medium } from './InspectorFrame';
import { ShotTaskRecords } from './ShotTaskRecords';
import { StudioVideoDialog, videoDialogState, type VideoDialogState } from './StudioVideoDialog';
import { isPendingOrRunning } from './studioModel';
import { useInspectorMedia, type Job } from './useInspectorMedia';

interface Props {
  shot: StoryboardShot;
  characters: readonly Character[];
  shots: readonly StoryboardShot[];
  imageGen: boolean;
  stock: boolean;
  reload: () => void;
  // Resolves once the shot's edits are stored (the back end composes prompts from what is stored), with the
  // shot as it is then.
  settled: () => Promise<StoryboardShot | undefined>;
  // The chapter's film (its frame, caption and bar), shown for "完整片".
  film?: ReactNode;
}

export function ShotInspector({ shot, characters, shots, imageGen, stock, reload, settled, film }: Props) {
  const id = shot.id;
  const [view, setView] = useState<'shot' | 'film'>('shot');
  const [tab, setTab] = useState<Medium>(imageGen ? 'image' : 'video');
  const [imageDialog, setImageDialog] = useState<number | null>(null);
  const [videoDialog, setVideoDialog] = useState<VideoDialogState | null>(null);
  // Other shots' pictures for the extra references, kept while the inspector lives.
  const thumbs = useRef(new Map<number, string>()).current;
  const { narrator, voices } = useNarration();
  const { image, video, voice, busy, job, phase, loadImage, loadTasks, runJob } = useInspectorMedia({
    shot,
    imageGen,
    reload,
    onClipRunning: () => setTab('video'),
  });

  useEffect(() => {
    if (!imageGen && tab === 'image') setTab('video');
  }, [imageGen, tab]);

  const videoUrl = useMediaUrl(video.path);
  const voiceUrl = useMediaUrl(voice.path);

  const openImage = async () => {
    const now = (await settled()) ?? shot;
    if (!now.image_prompt.trim()) {
      message().warning('该分镜还没有出图提示词');
      return;
    }
    setImageDialog((n) => (n ?? 0) + 1);
  };

  const startImage = (r: ImageRequest) => {
    setImageDialog(null);
    const prompt = r.prompt.trim();
    void runJob('image', async () => {
      await storyboardApi.generateShotImage(
        id,
        prompt || undefined,
        r.refShotIds.length ? r.refShotIds : undefined,
        r.refPaths.length ? r.refPaths : undefined,
      );
      await loadImage();
      reload();
      message().success('已出图');
    });
  };

  const openVideo = async () => {
    try {
      await settled();
      const preview = await mediaApi.previewShotVideo(id);
      if (!preview.has_first_frame) {
        message().warning('本镜还没有出图，图生视频需先出图作首帧');
        return;
      }
      setVideoDialog(videoDialogState(preview, stock));
    } catch (e) {
      reportError(e, { dialogs: false });
    }
  };

  const startVideo = (d: VideoDialogState) => {
    setVideoDialog(null);
    void runJob('video', async () => {
      if (d.mode === 'still') {
        await mediaApi.generateShotStillVideo(id, d.duration);
        await loadTasks('video');
        reload();
        message().success('静图视频已生成');
        return;
      }
      const { long } = await submitClip(id, d);
      const facts = await loadTasks('video');
      reload();
      message().success(long ? '长镜头已生成' : '已提交，后台生成中');
      // A clip stays busy until its last progress event, unless it has ended already.
      return !long && isPendingOrRunning(facts.status);
    });
  };

  const runVoice = () =>
    void runJob('voice', async () => {
      await mediaApi.generateShotAudio(id);
      await loadTasks('tts');
      reload();
      message().success('配音完成');
    });

  const importClip = async () => {
    try {
      const [path] = chosenPaths(await dialogApi.open({ multiple: false, filters: [VIDEO_FILTER] }));
      if (!path) return;
      await mediaApi.importShotVideo(id, path);
      await loadTasks('video');
      reload();
      message().success('视频已导入');
    } catch (e) {
      reportError(e, { dialogs: false });
    }
  };

  const copyClipPrompt = async () => {
    try {
      const { prompt } = await mediaApi.previewShotVideo(id);
      await copyText(prompt);
      message().success('提示词已复制 —— 去即梦/可灵等平台「图生视频」粘贴即可');
    } catch (e) {
      reportError(e, { dialogs: false });
    }
  };

  const exportCurrent = () => {
    if (tab === 'image') return exportMediaFile(shot.image_path, shotMediaName(id, 'image'));
    if (tab === 'video') return exportMediaFile(video.path, shotMediaName(id, 'video'));
    return exportMediaFile(voice.path, shotMediaName(id, 'audio'));
  };

  const done = { image: hasImage(shot), video: !!video.path, audio: !!voice.path };
  const tabs: { value: Medium; label: string }[] = [
    ...(imageGen ? [{ value: 'image' as const, label: '图片' }] : []),
    { value: 'video', label: imageGen ? '视频' : '画面素材' },
    { value: 'audio', label: '配音' },
  ];
  const status = tab === 'image' ? shot.status || null : tab === 'video' ? video.status : voice.status;
  const videoRunning = tab === 'video' && isPendingOrRunning(video.status);
  const overlay = busy || videoRunning;
  // What " 停止" stops: the shot's picture or its clip; a voice-over cannot be stopped.
  const stoppable: Job | null = busy && job ? (job === 'voice' ? null : job) : videoRunning ? 'video' : null;
  // A stop that fails is told: the job goes on.
  const stop = () => {
    const told = (e: unknown) => reportError(e, { dialogs: false });
    if (stoppable === 'image') void storyboardApi.cancelShotImage(id).catch(told);
    else if (stoppable === 'video') void mediaApi.cancelShotVideo(id).catch(told);
  };
  const voiceLabel = shotVoiceLabel(shot, characters, narrator, voices);

  const recordsKind = tab === 'image' ? 'image' : tab === 'video' ? 'video' : 'tts';
  return (
    <div className="studio-inspector" data-shot-id={id}>
      <div className="studio-inspector-head">
        <Segmented
          size="small"
          value={view}
          onChange={(v) => setView(v as 'shot' | 'film')}
          options={[
            { value: 'shot', label: '本镜' },
            { value: 'film', label: '完整片' },
          ]}
        />
        {view === 'shot' ? (
          <div className="studio-media-tabs" role="tablist">
            {tabs.map((t) => (
              <button
                key={t.value}
                type="button"
                role="tab"
                aria-selected={tab === t.value}
                className={`studio-media-tab${tab === t.value ? ' is-active' : ''}`}
                onClick={() => setTab(t.value)}
              >
                {t.label}
                <i className={`studio-dot ${done[t.value] ? 'is-done' : 'is-off'}`} />
              </button>
            ))}
          </div>
        ) : null}
      </div>
      {view === 'film' ? (
        film
      ) : (
        <>
          <div className="studio-inspector-status">
            {status && status !== 'done' ? <Tag className="studio-status-tag">{taskStatusLabel(status)}</Tag> : null}
            <ShotTaskRecords shotId={id} kind={recordsKind} refresh={`${shot.status}\n${shot.updated_at}\n${video.status}\n${voice.status}`} />
          </div>

          <InspectorFrame
            tab={tab}
            shot={shot}
            image={image}
            videoUrl={videoUrl}
            voiceUrl={voiceUrl}
            voiceLabel={voiceLabel}
            overlay={overlay}
            phase={phase}
            onStop={stoppable ? stop : null}
          />
          <div className="studio-frame-caption studio-muted">当前镜画面预览 · 竖屏 9:16</div>

          <InspectorActions
            imageGen={imageGen}
            stock={stock}
            busy={busy}
            hasPicture={done.image}
            hasVoiceText={hasVoiceText(shot)}
            onImage={() => void openImage()}
            onVideo={() => void openVideo()}
            onVoice={runVoice}
            onImport={() => void importClip()}
            onCopyPrompt={() => void copyClipPrompt()}
            onExport={() => void exportCurrent()}
          />
        </>
      )}

      <ImageRefDialog
        shot={shot}
        shots={shots}
        thumbs={thumbs}
        openToken={imageDialog}
        onClose={() => setImageDialog(null)}
        onStart={startImage}
      />
      <StudioVideoDialog
        state={videoDialog}
        onChange={(change) => setVideoDialog((d) => (d ? { ...d, ...change } : d))}
        onClose={() => setVideoDialog(null)}
        onStart={startVideo}
      />
    </div>
  );
}
