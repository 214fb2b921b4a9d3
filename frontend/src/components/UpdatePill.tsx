// The update badge while an update is under way (found, downloading, ready, installing): loaded with the first
// update found, as most starts find none.
import CloudDownloadSvg from '@ant-design/icons-svg/es/asn/CloudDownloadOutlined';
import DownloadSvg from '@ant-design/icons-svg/es/asn/DownloadOutlined';
import LoadingSvg from '@ant-design/icons-svg/es/asn/LoadingOutlined';
import RocketSvg from '@ant-design/icons-svg/es/asn/RocketOutlined';
import type { AppUpdater } from '../hooks/useAppUpdater';
import { icon } from './icons';

const CloudDownloadOutlined = icon(CloudDownloadSvg);
const DownloadOutlined = icon(DownloadSvg);
const LoadingOutlined = icon(LoadingSvg);
const RocketOutlined = icon(RocketSvg);

// Titles become the library's tooltips through NativeTitleTooltips.
export function UpdatePill({ updater }: { updater: AppUpdater }) {
  const { phase, newVersion: v, progress, error } = updater;
  if (phase === 'ready' && v) {
    return (
      <button
        type="button"
        className="update-pill ready"
        title={`新版本 v${v} 已就绪，点击重启更新`}
        onClick={() => void updater.installAndRelaunch()}
      >
        <RocketOutlined />v{v} · 重启更新
      </button>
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
      <span className="update-pill downloading" title={`正在后台下载 v${v}（${progress}%）`}>
        <CloudDownloadOutlined />v{v} {progress}%
      </span>
    );
  }
  if (phase === 'available' && v) {
    return (
      <button
        type="button"
        className="update-pill"
        title={error ? `下载失败：${error}，点击重试` : `发现新版本 v${v}，点击下载`}
        onClick={() => void updater.checkForUpdate()}
      >
        <DownloadOutlined />v{v}
      </button>
    );
  }
  return null;
}
