import { CloudDownloadOutlined, DownloadOutlined, LoadingOutlined, ReloadOutlined, RocketOutlined } from '@ant-design/icons';
import { Tooltip } from 'antd';
import { getVersion } from '../api/client';
import type { AppUpdater } from '../hooks/useAppUpdater';
import { useLoad } from '../hooks/useLoad';

export function UpdateBadge({ updater }: { updater: AppUpdater }) {
  // Without a version the tooltip just leaves it out.
  const current = useLoad(getVersion, [], { report: false }).data;

  const { phase, newVersion: v, progress, error } = updater;
  if (phase === 'ready' && v) {
    return (
      <Tooltip title={`新版本 v${v} 已就绪，点击重启更新`}>
        <button type="button" className="update-pill ready" onClick={() => void updater.installAndRelaunch()}>
          <RocketOutlined />v{v} · 重启更新
        </button>
      </Tooltip>
    );
  }
  if (phase === 'installing') {
    return (
      <span className="update-pill muted">
        <LoadingOutlined className="tz-spin" />
        安装中…
      </span>
    );
  }
  if (phase === 'downloading' && v) {
    return (
      <Tooltip title={`正在后台下载 v${v}（${progress}%）`}>
        <span className="update-pill downloading">
          <CloudDownloadOutlined />v{v} {progress}%
        </span>
      </Tooltip>
    );
  }
  if (phase === 'available' && v) {
    return (
      <Tooltip title={error ? `下载失败：${error}，点击重试` : `发现新版本 v${v}，点击下载`}>
        <button type="button" className="update-pill" onClick={() => void updater.checkForUpdate()}>
          <DownloadOutlined />v{v}
        </button>
      </Tooltip>
    );
  }
  const checking = phase === 'checking';
  const tip = checking ? '正在检查更新…' : current ? `当前 v${current} · 点击检查更新` : '点击检查更新';
  return (
    <Tooltip title={tip}>
      <button
        type="button"
        className="update-icon-button"
        aria-label="检查更新"
        disabled={checking}
        onClick={() => void updater.checkForUpdate({ manual: true })}
      >
        <ReloadOutlined className={checking ? 'tz-spin' : undefined} />
      </button>
    </Tooltip>
  );
}
