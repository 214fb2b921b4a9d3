import { App as AntApp, ConfigProvider } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { useEffect } from 'react';
import { RouterProvider } from 'react-router-dom';
import { subscribe } from './api/client';
import type { BookGenProgress, StreamEvent } from './api/types';
import { CloseBehaviorDialog } from './components/CloseBehaviorDialog';
import { NativeTitleTooltips } from './components/NativeTitleTooltips';
import { PageErrorBoundary } from './components/PageErrorBoundary';
import { useResolvedTheme } from './hooks/useResolvedTheme';
import { setFeedback } from './lib/feedback';
import { onBookGen, onOutlineStream, onSummaryGen, onWorkspaceStream } from './lib/globalEvents';
import { router } from './router';
import { useAppStore } from './store/app';
import { useProjectStore } from './store/project';
import { darkTheme, lightTheme } from './theme';

// Hands the themed message/notification/modal instances to code outside components.
function FeedbackBridge() {
  const api = AntApp.useApp();
  useEffect(() => {
    setFeedback({ message: api.message, notification: api.notification, modal: api.modal });
    return () => setFeedback(null);
  }, [api]);
  return null;
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return !!target.closest('input, textarea') || target.isContentEditable;
}

export function AppRoot() {
  const mode = useAppStore((s) => s.theme);
  const resolved = useResolvedTheme(mode);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', resolved);
  }, [resolved]);

  useEffect(() => {
    void useProjectStore.getState().restore();
    const stops = [
      subscribe<BookGenProgress>('ai://book-gen', onBookGen),
      subscribe<BookGenProgress>('ai://summary-gen', onSummaryGen),
      subscribe<StreamEvent>('ai://stream', onWorkspaceStream),
      subscribe<StreamEvent>('ai://chapter-stream', onWorkspaceStream),
      subscribe<StreamEvent>('ai://outline-stream', onOutlineStream),
    ];
    const onContextMenu = (e: MouseEvent) => {
      if (!isEditable(e.target)) e.preventDefault();
    };
    document.addEventListener('contextmenu', onContextMenu);
    return () => {
      stops.forEach((s) => s());
      document.removeEventListener('contextmenu', onContextMenu);
    };
  }, []);

  return (
    <ConfigProvider locale={zhCN} theme={resolved === 'dark' ? darkTheme : lightTheme} button={{ autoInsertSpace: false }}>
      <AntApp style={{ height: '100%' }}>
        <FeedbackBridge />
        <PageErrorBoundary>
          <CloseBehaviorDialog />
          <RouterProvider router={router} />
        </PageErrorBoundary>
        <NativeTitleTooltips />
      </AntApp>
    </ConfigProvider>
  );
}
