// The component library with its provider, loaded only when something needs it: a page built on it, a message,
// a dialog, a tooltip or the error display. The first screen (shell, onboarding, library) paints without it.
import { StyleProvider } from '@ant-design/cssinjs';
import { App as AntApp, Button, Checkbox, ConfigProvider, Modal, Result, Tooltip } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { useResolvedTheme } from '../hooks/useResolvedTheme';
import { setFeedback } from '../lib/feedback';
import { useAppStore } from '../store/app';
import { keptStyleCache } from './styleCache';
import { darkTheme, lightTheme, THEME_KEYS } from './theme';

// One for every root the library renders in (pages, feedback, tooltips), so a style built once serves them all.
const styleCache = keptStyleCache(Object.values(THEME_KEYS));

// The provider every piece of the library is rendered in: zh-CN, the interface's light or dark theme, and the
// styles kept once built.
export function KitTheme({ children }: { children: ReactNode }) {
  const resolved = useResolvedTheme(useAppStore((s) => s.theme));
  return (
    <StyleProvider cache={styleCache}>
      <ConfigProvider locale={zhCN} theme={resolved === 'dark' ? darkTheme : lightTheme} button={{ autoInsertSpace: false }}>
        {children}
      </ConfigProvider>
    </StyleProvider>
  );
}

// A page built on the library: the provider, and the library's app context for the page's own hooks.
export function KitFrame({ children }: { children: ReactNode }) {
  return (
    <KitTheme>
      <AntApp style={{ height: '100%' }}>{children}</AntApp>
    </KitTheme>
  );
}

type Services = Parameters<typeof setFeedback>[0];
let services: Services = null;

// Hands the themed message/notification/modal instances to code outside components.
function FeedbackBridge() {
  const api = AntApp.useApp();
  useEffect(() => {
    services = { message: api.message, notification: api.notification, modal: api.modal };
    setFeedback(services);
    return () => setFeedback((services = null));
  }, [api]);
  return null;
}

// Messages, notifications and confirmations live in a root of their own, so they outlast every page. Asked
// again once mounted (the services were taken away meanwhile), it hands the same services over again.
let feedbackMounted = false;
export function mountFeedback(): void {
  if (feedbackMounted) {
    if (services) setFeedback(services);
    return;
  }
  feedbackMounted = true;
  const host = document.createElement('div');
  host.className = 'feedback-host';
  document.body.appendChild(host);
  createRoot(host).render(
    <KitTheme>
      <AntApp component={false}>
        <FeedbackBridge />
      </AntApp>
    </KitTheme>,
  );
}

export function TitleTooltip({ text, rect }: { text: string; rect: DOMRect }) {
  return (
    <KitTheme>
      <Tooltip open title={text} placement="top">
        <span
          style={{
            position: 'fixed',
            left: rect.left,
            top: rect.top,
            width: rect.width,
            height: rect.height,
            pointerEvents: 'none',
          }}
        />
      </Tooltip>
    </KitTheme>
  );
}

export function ErrorResult({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <KitTheme>
      <Result
        status="error"
        title="页面出错了"
        subTitle={text}
        extra={
          <Button type="primary" onClick={onRetry}>
            重试
          </Button>
        }
      />
    </KitTheme>
  );
}

export interface CloseDialogProps {
  open: boolean;
  remember: boolean;
  onRemember: (v: boolean) => void;
  onCancel: () => void;
  onChoose: (choice: 'minimize' | 'exit') => void;
}

export function CloseDialog({ open, remember, onRemember, onCancel, onChoose }: CloseDialogProps) {
  return (
    <KitTheme>
      <Modal
        open={open}
        title="关闭 TessalyAI漫剧创作"
        centered
        mask={{ closable: false }}
        onCancel={onCancel}
        footer={[
          <Button key="cancel" onClick={onCancel}>
            取消
          </Button>,
          <Button key="minimize" type="primary" onClick={() => onChoose('minimize')}>
            最小化到托盘
          </Button>,
          <Button key="exit" danger onClick={() => onChoose('exit')}>
            退出程序
          </Button>,
        ]}
      >
        <p>你想要最小化到系统托盘继续后台运行，还是退出程序？</p>
        <Checkbox checked={remember} onChange={(e) => onRemember(e.target.checked)}>
          记住我的选择，不再询问
        </Checkbox>
      </Modal>
    </KitTheme>
  );
}
