import { BorderOutlined, CloseOutlined, MinusOutlined, SwitcherOutlined } from '@ant-design/icons';
import { theme } from 'antd';
import { useEffect, useState, type CSSProperties } from 'react';
import { appWindow } from '../api/client';

// Our own minimize, maximize and close buttons (the window has no system frame). Refusals are harmless here.
export function WindowButtons() {
  const [maximized, setMaximized] = useState(false);
  const { token } = theme.useToken();

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | null = null;
    const read = () =>
      appWindow.isMaximized().then(
        (m) => mounted && setMaximized(!!m),
        () => {},
      );
    read();
    appWindow.onResized(read).then(
      (fn) => (mounted ? (unlisten = fn) : fn()),
      () => {},
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  const ignore = (p: Promise<unknown>) => p.catch(() => {});
  return (
    <div className="window-buttons" style={{ '--tz-fill-secondary': token.colorFillSecondary } as CSSProperties}>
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
