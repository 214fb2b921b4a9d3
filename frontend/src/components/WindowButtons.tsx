import { BorderOutlined, CloseOutlined, MinusOutlined, SwitcherOutlined } from './icons';
import { appWindow, WINDOW_RESIZED } from '../api/client';
import { useEvent } from '../hooks/useEvent';
import { useLoad } from '../hooks/useLoad';

// Our own minimize, maximize and close buttons (the window has no system frame). Refusals are harmless here.
export function WindowButtons() {
  // Read at mount and again after every resize of the window.
  const state = useLoad(() => appWindow.isMaximized(), [], { report: false });
  useEvent(WINDOW_RESIZED, () => void state.reload());
  const maximized = !!state.data;

  const ignore = (p: Promise<unknown>) => p.catch(() => {});
  return (
    <div className="window-buttons">
      <button type="button" className="window-button" title="最小化" aria-label="最小化" onClick={() => ignore(appWindow.minimize())}>
        <MinusOutlined />
      </button>
      <button
        type="button"
        className="window-button"
        title={maximized ? '还原' : '最大化'}
        aria-label={maximized ? '还原' : '最大化'}
        onClick={() => ignore(appWindow.toggleMaximize())}
      >
        {maximized ? <SwitcherOutlined /> : <BorderOutlined />}
      </button>
      <button type="button" className="window-button close" title="关闭" aria-label="关闭" onClick={() => ignore(appWindow.close())}>
        <CloseOutlined />
      </button>
    </div>
  );
}
