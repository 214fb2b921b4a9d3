// "软件更新": the update a manual check found, its release notes as plain text, the download with its progress,
// and the restart that installs it.
import CheckCircleSvg from '@ant-design/icons-svg/es/asn/CheckCircleFilled';
import { Button, Modal, Progress, Spin } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { errorMessage, processApi, updaterService, type DownloadEvent, type UpdateInfo } from '../../api';
import { icon } from '../../components/icons';
import { message, modal } from '../../lib/feedback';
import { formatBytes } from './relay';

const CheckCircleFilled = icon(CheckCircleSvg);

export type UpdateDialogPhase = 'found' | 'downloading' | 'downloaded';

interface Progressed {
  percent: number;
  received: number;
  total: number;
}
const START: Progressed = { percent: 0, received: 0, total: 0 };

// One download event applied to the progress so far: the start gives the length when known, each piece adds its
// bytes, the end is 100 %.
export function applyDownloadEvent(p: Progressed, e: DownloadEvent): Progressed {
  if (e.phase === 'started') return e.contentLength ? { ...p, total: e.contentLength } : p;
  if (e.phase === 'progress') {
    const received = p.received + e.chunkLength;
    return { ...p, received, percent: p.total > 0 ? Math.round((received / p.total) * 100) : p.percent };
  }
  return { ...p, percent: 100 };
}

const asText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : errorMessage(e));

export function UpdateDialog({ update, open, onClose }: { update: UpdateInfo | null; open: boolean; onClose: () => void }) {
  const [phase, setPhase] = useState<UpdateDialogPhase>('found');
  const [progress, setProgress] = useState<Progressed>(START);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const downloading = phase === 'downloading';

  const close = () => {
    if (downloading) return;
    setPhase('found');
    setProgress(START);
    onClose();
  };

  const cancelled = useRef(false);

  const install = async () => {
    cancelled.current = false;
    setPhase('downloading');
    setProgress(START);
    try {
      await updaterService.download((e) => {
        if (!mounted.current) return;
        setProgress((p) => applyDownloadEvent(p, e));
        if (e.phase === 'finished') setPhase('downloaded');
      });
      await updaterService.install();
      if (mounted.current) setPhase('downloaded');
    } catch (e) {
      if (!mounted.current) return;
      if (cancelled.current) message().info('已取消下载');
      else modal().error({ title: '更新失败', content: asText(e) });
      setPhase('found');
    }
  };

  const cancel = () => {
    cancelled.current = true;
    updaterService.cancel().catch((e) => message().error(asText(e)));
  };

  const restart = () => {
    // The restart waits for the saves the pages owe, as an exit does (and asks when they fail).
    import('../../lib/pendingSaves')
      .then((saves) => saves.exitAfterSaves(() => processApi.relaunch()))
      .catch((e) => message().error(asText(e)));
  };

  const notes = update?.body ?? '';
  const footer =
    phase === 'found' ? (
      <>
        <Button onClick={close}>稍后</Button>
        <Button type="primary" onClick={() => void install()}>
          安装更新
        </Button>
      </>
    ) : phase === 'downloaded' ? (
      <Button type="primary" onClick={restart}>
        重启应用
      </Button>
    ) : (
      <Button onClick={cancel}>取消下载</Button>
    );

  return (
    <Modal
      title="软件更新"
      open={open}
      onCancel={close}
      closable={!downloading}
      mask={{ closable: !downloading }}
      keyboard={!downloading}
      footer={footer}
      destroyOnHidden
    >
      <div className="update-dialog">
        <div>
          新版本：<b>{update?.version}</b>
        </div>
        {notes && (
          <>
            <div className="update-notes-title">更新日志：</div>
            {/* Release notes are shown as the text they are, line breaks kept; never as markup. */}
            <div className="update-notes">{notes}</div>
          </>
        )}
        {downloading && (
          <div className="update-progress">
            <Spin size="small" /> 正在下载更新...
            <Progress percent={progress.percent} />
            {progress.total > 0 && (
              <div className="update-bytes">
                {formatBytes(progress.received)} / {formatBytes(progress.total)}
              </div>
            )}
          </div>
        )}
        {phase === 'downloaded' && (
          <div className="update-done">
            <CheckCircleFilled /> 下载完成，重启应用以完成更新
          </div>
        )}
      </div>
    </Modal>
  );
}
