// A shot's clip, from its picture as the first frame: the dialog with the parameters the back end will use
// (prompt, duration, a long shot continued from its last frame, the link to the next shot), stop, the prompt
// copied for outside video sites, a clip imported from a file, the player and the task records. The panel
// follows a running job through its progress events and the newest task record, so a panel drawn again later
// still shows it.
import { QuestionCircleOutlined } from '@ant-design/icons';
import { Button, Popover, Tag } from 'antd';
import { useRef, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { dialogApi, mediaApi, reportError, storyboardApi, type StoryboardShot } from '../../api';
import { copyText } from '../../lib/clipboard';
import { message } from '../../lib/feedback';
import { exportMediaFile, shotMediaName } from '../../lib/mediaExport';
import { chosenPaths } from '../../lib/paths';
import { useBusyStore, useModelOverrideStore } from '../../store/misc';
import { useMediaUrl } from './mediaFiles';
import {
  isRunningPhase,
  latestResult,
  newestTask,
  panelButtonLabel,
  phaseLabel,
  shotJobKey,
  shotPromptText,
  taskRunning,
  taskStatusLabel,
  VIDEO_FILTER,
  wantsLongVideo,
} from './model';
import { ClipParamFields, clipParams, ManualVideoSteps, ParamsDialog, submitClip, type ClipParams } from './shotDialogFields';
import { useWoken } from '../../hooks/useWoken';
import { TaskRecords } from './TaskRecords';
import { useShotTasks } from './useShotTasks';

interface Props {
  shot: Pick<StoryboardShot, 'id' | 'image_prompt' | 'action'>;
  disabled: boolean;
  onBusy?: (busy: boolean) => void;
  // Changes whenever the list is read again (imports land in the tasks without events).
  refresh?: unknown;
}

interface VideoDialog extends ClipParams {
  frame: string;
}

export function ShotVideoPanel({ shot, disabled, onBusy, refresh }: Props) {
  const navigate = useNavigate();
  const key = shotJobKey('video', shot.id);
  const calling = useBusyStore((s) => !!s.active[key]);
  const [importing, setImporting] = useState(false);
  const [dialog, setDialog] = useState<VideoDialog | null>(null);
  const { tasks, phase, detail, setPhase, reload } = useShotTasks(shot.id, 'video', true, refresh);
  const busy = calling || isRunningPhase(phase) || taskRunning(tasks);
  const result = latestResult(tasks);
  const src = useMediaUrl(result);
  const busyRef = useRef(onBusy);
  busyRef.current = onBusy;

  const open = async () => {
    try {
      const preview = await mediaApi.previewShotVideo(shot.id);
      if (!preview.has_first_frame) {
        message().warning('本镜还没有出图，图生视频需先出图作首帧');
        return;
      }
      const frame = await storyboardApi.readShotImage(shot.id).catch(() => '');
      setDialog({ ...clipParams(preview), frame });
    } catch (e) {
      reportError(e, { dialogs: false });
    }
  };

  const start = async () => {
    if (!dialog) return;
    const d = dialog;
    setDialog(null);
    const id = shot.id;
    useBusyStore.getState().begin(key);
    busyRef.current?.(true);
    setPhase('submit');
    const model = useModelOverrideStore.getState().videoModel || undefined;
    try {
      if (wantsLongVideo(d.longTarget, d.duration)) await reload();
      const { long } = await submitClip(id, d, model);
      await reload();
      message().success(long ? '长镜头已生成（尾帧续写）' : '已提交，正在后台生成（可继续其他操作）');
    } catch (e) {
      reportError(e, { navigate });
      setPhase(null);
      await reload();
    } finally {
      useBusyStore.getState().end(key);
      busyRef.current?.(false);
    }
  };

  const copyPrompt = async () => {
    const text = shotPromptText(shot);
    if (!text) {
      message().info('本镜还没有可用的提示词（先补全画面/动作描述或出图提示词）');
      return;
    }
    try {
      await copyText(text);
      message().success('提示词已复制 —— 去即梦 / 可灵等平台「图生视频」粘贴即可');
    } catch {
      message().error('复制失败');
    }
  };

  const importClip = async () => {
    setImporting(true);
    try {
      const [path] = chosenPaths(await dialogApi.open({ multiple: false, filters: [VIDEO_FILTER] }));
      if (!path) return;
      await mediaApi.importShotVideo(shot.id, path);
      message().success('视频已导入，可预览 / 纳入成片');
      await reload();
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      setImporting(false);
    }
  };

  const label = panelButtonLabel({ busy, phase, tasks }, { busy: '生成中…', redo: '重新生成视频', first: '生成视频' });
  const newest = newestTask(tasks);
  // A long clip says which of its segments it makes.
  const status = busy
    ? `${phaseLabel(phase) ?? '生成中…'}${detail ? ` ${detail}` : ''}`
    : newest
      ? taskStatusLabel(newest.status)
      : null;

  return (
    <div className="shot-media-panel shot-video-panel">
      <div className="shot-media-actions">
        <Button size="small" loading={busy} disabled={busy || disabled} onClick={() => void open()}>
          {label}
        </Button>
        {busy ? (
          <Button size="small" danger onClick={() => void mediaApi.cancelShotVideo(shot.id).catch((e) => reportError(e, { dialogs: false }))}>
            停止
          </Button>
        ) : null}
        <Button size="small" onClick={() => void copyPrompt()}>
          提示词
        </Button>
        <Button size="small" loading={importing} onClick={() => void importClip()}>
          导入
        </Button>
        <ManualVideoHelp />
        {status ? <Tag className="shot-media-status">{status}</Tag> : null}
        <TaskRecords tasks={tasks} title="图生视频任务记录" />
        {result ? (
          <Button size="small" type="link" onClick={() => void exportMediaFile(result, shotMediaName(shot.id, 'video'))}>
            导出
          </Button>
        ) : null}
      </div>
      {src ? <video className="shot-video" src={src} controls preload="metadata" /> : null}
      <ParamsDialog open={dialog !== null} title="生成视频 · 确认提交参数" okText="开始生成" width={640} onOk={() => void start()} onCancel={() => setDialog(null)}>
        {dialog ? (
          <div className="shot-video-dialog">
            <div className="shot-video-frame">
              {dialog.frame ? <img src={dialog.frame} alt="首帧图" /> : <div className="shot-frame-placeholder">首帧图</div>}
              <div className="shot-dialog-note">首帧图（已出图作图生视频起点；如效果不佳可先重新出图再来）</div>
            </div>
            <ClipParamFields
              params={dialog}
              onChange={(change) => setDialog((d) => (d ? { ...d, ...change } : d))}
              longNote="尾帧续写·同镜延长；更慢更贵（N 段 = N 次调用），最多约 30 秒"
            />
          </div>
        ) : null}
      </ParamsDialog>
    </div>
  );
}

// The steps of a clip made by hand, in a pop-over of the help button that comes with the button's first hover,
// focus or click, shown open at once (the pointer is already on the button drawn anew).
function ManualVideoHelp() {
  const { woken, wakers } = useWoken();
  const button = (more: object) => (
    <Button size="small" type="text" aria-label="手动生成视频（无需 API Key）" icon={<QuestionCircleOutlined />} {...more} />
  );
  if (!woken) return button(wakers());
  return (
    <Popover
      title="手动生成视频（无需 API Key）"
      defaultOpen={woken !== 'focus'}
      content={<ManualVideoSteps copyStep="1. 点「提示词」复制本镜运镜 / 画面描述" importStep="5. 下载视频后点「导入」回传到这里，可预览 / 纳入成片" />}
    >
      {button({ autoFocus: woken === 'focus' })}
    </Popover>
  );
}
