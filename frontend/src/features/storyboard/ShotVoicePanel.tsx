// A shot's voice-over: which voice it will be read with (and where to set one that is missing), the run with
// its phase, the player, the task records and export.
import { Button, Tag } from 'antd';
import { useRef, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { mediaApi, reportError, type StoryboardShot } from '../../api';
import { message } from '../../lib/feedback';
import { exportMediaFile, shotMediaName } from '../../lib/mediaExport';
import type { ShotVoiceLabel } from '../../lib/voiceLabel';
import { useBusyStore, useModelOverrideStore } from '../../store/misc';
import { useMediaUrl } from './mediaFiles';
import { isRunningPhase, latestResult, newestTask, panelButtonLabel, phaseLabel, shotJobKey, taskRunning, taskStatusLabel } from './model';
import { TaskRecords } from './TaskRecords';
import { useShotTasks } from './useShotTasks';

interface Props {
  shot: Pick<StoryboardShot, 'id'>;
  disabled: boolean;
  voice: ShotVoiceLabel;
  onBusy?: (busy: boolean) => void;
  refresh?: unknown;
}

export function ShotVoicePanel({ shot, disabled, voice, onBusy, refresh }: Props) {
  const navigate = useNavigate();
  const key = shotJobKey('voice', shot.id);
  const calling = useBusyStore((s) => !!s.active[key]);
  const { tasks, phase, setPhase, reload } = useShotTasks(shot.id, 'tts', true, refresh);
  const busy = calling || isRunningPhase(phase) || taskRunning(tasks);
  const result = latestResult(tasks);
  const src = useMediaUrl(result);
  const player = useRef<HTMLAudioElement>(null);
  const [playNext, setPlayNext] = useState<string | null>(null);
  const busyRef = useRef(onBusy);
  busyRef.current = onBusy;

  const run = async () => {
    const id = shot.id;
    useBusyStore.getState().begin(key);
    busyRef.current?.(true);
    setPhase('submit');
    try {
      const model = useModelOverrideStore.getState().ttsModel || undefined;
      const task = await mediaApi.generateShotAudio(id, model);
      await reload();
      if (task && task.status === 'done' && task.result_path) setPlayNext(task.result_path);
      message().success('配音完成');
    } catch (e) {
      reportError(e, { navigate });
      await reload();
    } finally {
      useBusyStore.getState().end(key);
      busyRef.current?.(false);
      setPhase(null);
    }
  };

  const label = panelButtonLabel({ busy, phase, tasks }, { busy: '配音中…', redo: '重新配音', first: '配音' });
  const newest = newestTask(tasks);
  const status = busy ? (phaseLabel(phase) ?? '配音中…') : newest ? taskStatusLabel(newest.status) : null;

  return (
    <div className="shot-media-panel shot-voice-panel">
      <div className="shot-voice-line">
        关联音色：
        {voice.warning ? (
          <span className="shot-voice-warning">
            {'⚠ '}
            {voice.text}
            {voice.remedy === 'settings' ? (
              <Button type="link" size="small" onClick={() => navigate('/settings', { state: { providerKind: 'tts' } })}>
                去 设置→配音
              </Button>
            ) : voice.remedy === 'bible' ? (
              <Button type="link" size="small" onClick={() => navigate('/story-bible')}>
                去设定集配置
              </Button>
            ) : null}
          </span>
        ) : (
          <span>{voice.text}</span>
        )}
      </div>
      <div className="shot-media-actions">
        <Button size="small" loading={busy} disabled={busy || disabled} onClick={() => void run()}>
          {label}
        </Button>
        {status ? <Tag className="shot-media-status">{status}</Tag> : null}
        <TaskRecords tasks={tasks} title="配音任务记录" />
        {result ? (
          <Button size="small" type="link" onClick={() => void exportMediaFile(result, shotMediaName(shot.id, 'audio'))}>
            导出
          </Button>
        ) : null}
      </div>
      {src ? (
        <audio
          ref={player}
          className="shot-audio"
          src={src}
          controls
          preload="metadata"
          onLoadedData={() => {
            // A voice-over just made plays at once.
            if (playNext && playNext === result) {
              setPlayNext(null);
              void player.current?.play().catch(() => {});
            }
          }}
        />
      ) : null}
    </div>
  );
}
