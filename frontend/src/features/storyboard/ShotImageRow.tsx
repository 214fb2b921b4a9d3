// A shot's picture in the list layout: "出图" through a dialog that shows the prompt the back end will send (and
// lets it be edited), stop, the thumbnail with export, and the picture's task records.
import { Button } from 'antd';
import { useState } from 'react';
import { useNavigate } from '../../lib/router';
import { errorCode, reportError, storyboardApi, type ShotImagePreview, type StoryboardShot } from '../../api';
import { message } from '../../lib/feedback';
import { exportMediaFile, shotMediaName } from '../../lib/mediaExport';
import { useBusyStore, useModelOverrideStore } from '../../store/misc';
import { hasImage, shotJobKey } from './model';
import { ImagePromptFields, ParamsDialog } from './shotDialogFields';
import { ShotThumb } from './ShotThumb';
import { TaskRecords } from './TaskRecords';
import { useShotTasks } from './useShotTasks';

interface Props {
  shot: StoryboardShot;
  // Every picture button of the layout is off while one shot's picture is drawn or a chapter batch draws.
  imageLocked: boolean;
  // Waits for the card's edits to be stored, so the back end composes the prompt from what is on screen.
  flush: () => Promise<void>;
  // The answer of a drawn picture replaces the shot in the list.
  onShot: (shot: StoryboardShot) => void;
  reloadList: () => void;
}

// The dialog's state: closed, waiting for the preview, or showing it.
type DialogState = { loading: true } | { loading: false; preview: ShotImagePreview; prompt: string } | null;

export function ShotImageRow({ shot, imageLocked, flush, onShot, reloadList }: Props) {
  const navigate = useNavigate();
  const key = shotJobKey('image', shot.id);
  const busy = useBusyStore((s) => !!s.active[key]);
  const [dialog, setDialog] = useState<DialogState>(null);
  const done = hasImage(shot);
  const records = useShotTasks(shot.id, 'image', false, `${shot.status}\n${shot.image_path ?? ''}`);

  const open = async () => {
    if (!shot.image_prompt.trim()) {
      message().warning('该分镜还没有出图提示词');
      return;
    }
    setDialog({ loading: true });
    try {
      await flush();
      const preview = await storyboardApi.previewShotImage(shot.id);
      setDialog((d) => (d ? { loading: false, preview, prompt: preview.prompt } : d));
    } catch (e) {
      setDialog(null);
      reportError(e, { dialogs: false });
    }
  };

  const start = async () => {
    if (!dialog || dialog.loading) return;
    const prompt = dialog.prompt.trim();
    setDialog(null);
    const id = shot.id;
    const busyStore = useBusyStore.getState();
    busyStore.begin(key);
    try {
      const model = useModelOverrideStore.getState().imageModel;
      const updated = await storyboardApi.generateShotImage(id, prompt || undefined, undefined, undefined, model || undefined);
      onShot(updated);
      message().success('出图完成');
    } catch (e) {
      if (errorCode(e) === 'CANCELLED') message().info('已取消出图');
      else reportError(e, { navigate });
      reloadList();
    } finally {
      useBusyStore.getState().end(key);
    }
  };

  return (
    <div className="shot-image-row">
      <div className="shot-image-actions">
        <Button size="small" type={done ? 'default' : 'primary'} loading={busy} disabled={imageLocked && !busy} onClick={() => void open()}>
          {done ? '重新出图' : '出图'}
        </Button>
        {busy ? (
          <Button size="small" danger onClick={() => void storyboardApi.cancelShotImage(shot.id).catch((e) => reportError(e, { dialogs: false }))}>
            停止
          </Button>
        ) : null}
        {shot.status === 'failed' ? <span className="shot-image-failed">出图失败，可重试</span> : null}
        <TaskRecords tasks={records.tasks} title="出图任务记录" />
      </div>
      {done ? (
        <div className="shot-image-thumb">
          <ShotThumb shotId={shot.id} imagePath={shot.image_path ?? ''} />
          <Button size="small" type="link" onClick={() => void exportMediaFile(shot.image_path, shotMediaName(shot.id, 'image'))}>
            导出
          </Button>
        </div>
      ) : null}
      <ParamsDialog
        open={dialog !== null}
        title="出图 · 确认提交参数"
        okText="开始出图"
        width={640}
        waiting={!dialog || dialog.loading}
        onOk={() => void start()}
        onCancel={() => setDialog(null)}
      >
        {dialog && !dialog.loading ? (
          <div className="shot-image-dialog">
            <ImagePromptFields
              preview={dialog.preview}
              prompt={dialog.prompt}
              onPrompt={(prompt) => setDialog((d) => (d && !d.loading ? { ...d, prompt } : d))}
            />
          </div>
        ) : null}
      </ParamsDialog>
    </div>
  );
}
