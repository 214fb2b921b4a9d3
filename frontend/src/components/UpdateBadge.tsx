import { getVersion } from '../api/client';
import type { AppUpdater } from '../hooks/useAppUpdater';
import { useLoad } from '../hooks/useLoad';
import { laterModule } from '../lib/kit';
import { ReloadOutlined } from './icons';

export const updatePill = laterModule(() => import('./UpdatePill'));

// Idle or checking: the check button. Otherwise the pill of the update under way.
export function UpdateBadge({ updater }: { updater: AppUpdater }) {
  // Without a version the tooltip just leaves it out.
  const current = useLoad(getVersion, [], { report: false }).data;
  const { phase } = updater;
  const underWay = phase !== 'idle' && phase !== 'checking';
  const pill = updatePill.use(underWay);

  if (underWay) {
    if (!pill) return null;
    return <pill.UpdatePill updater={updater} />;
  }
  const checking = phase === 'checking';
  const tip = checking ? '正在检查更新…' : current ? `当前 v${current} · 点击检查更新` : '点击检查更新';
  // The title becomes the library's tooltip through NativeTitleTooltips.
  return (
    <button
      type="button"
      className="update-icon-button"
      title={tip}
      aria-label="检查更新"
      disabled={checking}
      onClick={() => void updater.checkForUpdate({ manual: true })}
    >
      <ReloadOutlined className={checking ? 'tz-spin' : undefined} />
    </button>
  );
}
