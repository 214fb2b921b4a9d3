// The studio's right column: the focused shot's picture, clip and voice-over in a 9:16 frame with their status,
// records and actions (picture with extra references, still or moving clip, voice-over, clip import, export),
// or the chapter's film. It follows the shot's jobs through their progress events; a job's busy state ends with
// its call, or for a moving clip with its last progress event.
import { LoadingOutlined, QuestionCircleOutlined, StopOutlined } from '@ant-design/icons';
import { Button, Image, Popover, Segmented, Tag, Tooltip } from 'antd';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import {
  aiApi,
  configApi,
  dialogApi,
  mediaApi,
  reportError,
  storyboardApi,
  type Character,
  type StoryboardShot,
  type VoiceOption,
} from '../../../api';
import { useEvent } from '../../../hooks/useEvent';
import { copyText } from '../../../lib/clipboard';
import { message } from '../../../lib/feedback';
import { exportMediaFile, shotMediaName } from '../../../lib/mediaExport';
import { chosenPaths } from '../../../lib/paths';
import { shotVoiceLabel } from '../../../lib/voiceLabel';
import { useBusyStore } from '../../../store/misc';
import { useMediaUrl } from '../mediaFiles';
import { hasImage, hasVoiceText, shotJobKey, taskStatusLabel, VIDEO_FILTER } from '../model';
import { ManualVideoSteps, submitClip } from '../shotDialogFields';
import { pictureActions } from '../ShotThumb';
import { ImageRefDialog, type ImageRequest } from './ImageRefDialog';
import { ShotTaskRecords } from './ShotTaskRecords';
import { StudioVideoDialog, videoDialogState, type VideoDialogState } from './StudioVideoDialog';
import { isPendingOrRunning, mediaFacts, overlayText } from './studioModel';

type Medium = 'image' | 'video' | 'audio';
type Job = 'image' | 'video' | 'voice';
const END_PHASES = ['done', 'failed', 'cancelled', 'timeout'];

interface MediaState {
  status: string | null;
  path: string | null;
}
const NO_MEDIA: MediaState = { status: null, path: null };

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
  const navigate = useNavigate();
  const id = shot.id;
  const [view, setView] = useState<'shot' | 'film'>('shot');
  const [tab, setTab] = useState<Medium>(imageGen ? 'image' : 'video');
  const [image, setImage] = useState<string | null>(null);
  const [video, setVideo] = useState<MediaState>(NO_MEDIA);
  const [voice, setVoice] = useState<MediaState>(NO_MEDIA);
  const [busy, setBusy] = useState(false);
  const [job, setJob] = useState<Job | null>(null);
  const [phase, setPhase] = useState<string | null>(null);
  const [narrator, setNarrator] = useState('');
  const [voices, setVoices] = useState<VoiceOption[]>([]);
  const [imageDialog, setImageDialog] = useState<number | null>(null);
  const [videoDialog, setVideoDialog] = useState<VideoDialogState | null>(null);
  // Other shots' pictures for the extra references, kept while the inspector lives.
  const thumbs = useRef(new Map<number, string>()).current;
  const current = useRef(id);
  current.current = id;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!imageGen && tab === 'image') setTab('video');
  }, [imageGen, tab]);

  // The narrator voice and the catalogue, once.
  useEffect(() => {
    configApi.get('tts_narrator_voice').then(
      (v) => alive.current && setNarrator(v ?? ''),
      () => {},
    );
    aiApi.listTtsVoices().then(
      (list) => alive.current && setVoices(list),
      () => {},
    );
  }, []);

  const loadImage = useCallback(async () => {
    const shotId = id;
    if (!hasImage(shot)) return setImage(null);
    const url = await storyboardApi.readShotImage(shotId).catch(() => null);
    if (alive.current && current.current === shotId) setImage(url);
    // Read again when the picture changes.
  }, [id, shot.image_path, shot.status]);

  const loadTasks = useCallback(
    async (kind: 'video' | 'tts') => {
      const shotId = id;
      const set = kind === 'video' ? setVideo : setVoice;
      try {
        const facts = mediaFacts(await mediaApi.listTasksForShot(shotId, kind));
        if (alive.current && current.current === shotId) set(facts);
        return facts;
      } catch {
        if (alive.current && current.current === shotId) set(NO_MEDIA);
        return NO_MEDIA;
      }
    },
    [id],
  );

  // A new focus: nothing busy, the media read anew; a clip still being made shows its tab once.
  useEffect(() => {
    setBusy(false);
    setJob(null);
    setPhase(null);
    setVideo(NO_MEDIA);
    setVoice(NO_MEDIA);
    void loadTasks('video').then((facts) => {
      if (imageGen && current.current === id && isPendingOrRunning(facts.status)) setTab('video');
    });
    void loadTasks('tts');
  }, [id, loadTasks]);
  useEffect(() => {
    void loadImage();
  }, [loadImage]);

  useEvent('media://task-progress', (p) => {
    if (!p || p.shotId !== id) return;
    // A long clip's running events say which segment it makes.
    // (the polls of a segment say nothing: its text stays until the next one)
    setPhase((was) =>
      p.phase === 'running' ? (p.error ? `生成中… ${p.error}` : was?.startsWith('生成中… ') ? was : p.phase) : p.phase,
    );
    if (!END_PHASES.includes(p.phase)) return;
    setBusy(false);
    setJob(null);
    setPhase(null);
    if (p.kind === 'image') void loadImage();
    else void loadTasks(p.kind === 'tts' ? 'tts' : 'video');
    reload();
    if (p.phase === 'timeout') message().info('视频生成耗时较长，任务仍在云端进行，可稍后在任务记录里刷新或重试');
  });

  const videoUrl = useMediaUrl(video.path);
  const voiceUrl = useMediaUrl(voice.path);

  // Runs a job of the shot: busy with the phase "submit" (and its key, so the list layout sees it), the job,
  // then busy off unless `keep` says the job goes on in the back end.
  const runJob = async (kind: Job, work: () => Promise<boolean | void>) => {
    const shotId = id;
    const key = shotJobKey(kind, shotId);
    setBusy(true);
    setJob(kind);
    setPhase('submit');
    useBusyStore.getState().begin(key);
    let keep = false;
    try {
      keep = (await work()) === true;
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      useBusyStore.getState().end(key);
      if (alive.current && current.current === shotId && !keep) {
        setBusy(false);
        setJob(null);
        setPhase(null);
      }
    }
  };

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
  const stop = () => {
    if (stoppable === 'image') void storyboardApi.cancelShotImage(id).catch(() => {});
    else if (stoppable === 'video') void mediaApi.cancelShotVideo(id).catch(() => {});
  };
  const voiceLabel = shotVoiceLabel(shot, characters, narrator, voices);

  let frame: ReactNode;
  if (tab === 'image') {
    frame = image ? (
      <Image className="studio-frame-media" src={image} alt={`镜 ${shot.shot_no}`} preview={{ actionsRender: pictureActions(image, shot.image_path ?? '', id) }} />
    ) : (
      <div className="studio-frame-empty">未出图</div>
    );
  } else if (tab === 'video') {
    frame = videoUrl ? <video className="studio-frame-media" src={videoUrl} controls preload="metadata" /> : <div className="studio-frame-empty">未生成视频</div>;
  } else {
    const chip = (
      <Tooltip title={voiceLabel.remedy ? '点击去配置' : voiceLabel.text}>
        <Tag
          className={`studio-voice-chip${voiceLabel.remedy ? ' is-link' : ''}`}
          color={voiceLabel.warning ? 'warning' : undefined}
          onClick={() => {
            if (voiceLabel.remedy === 'bible') navigate('/story-bible');
            else if (voiceLabel.remedy === 'settings') navigate('/settings', { state: { providerKind: 'tts' } });
          }}
        >
          {voiceLabel.warning ? '⚠ ' : ''}
          {voiceLabel.text}
        </Tag>
      </Tooltip>
    );
    frame = (
      <div className="studio-frame-voice">
        {chip}
        {voiceUrl ? <audio src={voiceUrl} controls preload="metadata" /> : <div className="studio-frame-empty">未配音</div>}
      </div>
    );
  }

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

          <div className="studio-frame">
            {frame}
            {overlay ? (
              <div className="studio-frame-busy">
                <LoadingOutlined spin />
                <span>{overlayText(phase)}</span>
                {stoppable ? (
                  <Button size="small" danger icon={<StopOutlined />} onClick={stop}>
                    {' 停止'}
                  </Button>
                ) : null}
              </div>
            ) : null}
          </div>
          <div className="studio-frame-caption studio-muted">当前镜画面预览 · 竖屏 9:16</div>

          <div className="studio-actions">
            {imageGen ? (
              <>
                <Button size="small" type="primary" disabled={busy} onClick={() => void openImage()}>
                  {done.image ? '重新出图' : '出图'}
                </Button>
                <Button size="small" disabled={busy || !done.image} onClick={() => void openVideo()}>
                  生成视频
                </Button>
              </>
            ) : null}
            {stock ? (
              <Button size="small" onClick={() => void importClip()}>
                填充素材
              </Button>
            ) : null}
            <Button size="small" disabled={busy || !hasVoiceText(shot)} onClick={runVoice}>
              配音
            </Button>
          </div>
          <div className="studio-links">
            {imageGen ? (
              <>
                <Button size="small" type="link" onClick={() => void copyClipPrompt()}>
                  复制提示词
                </Button>
                <Button size="small" type="link" onClick={() => void importClip()}>
                  导入视频
                </Button>
              </>
            ) : null}
            <Button size="small" type="link" onClick={() => void exportCurrent()}>
              导出本镜
            </Button>
            {imageGen ? (
              <Popover
                trigger="click"
                title="手动生成视频（无需 API Key）"
                content={<ManualVideoSteps copyStep="1. 点「复制提示词」复制本镜运镜/画面描述" importStep="5. 下载视频后点「导入视频」回传，可预览 / 纳入成片" />}
              >
                <Tooltip title="手动生成视频教程">
                  <Button size="small" type="link" icon={<QuestionCircleOutlined />}>
                    {' 帮助'}
                  </Button>
                </Tooltip>
              </Popover>
            ) : null}
          </div>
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
