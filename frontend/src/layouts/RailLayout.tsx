import {
  ApiOutlined,
  BookOutlined,
  EditOutlined,
  ReadOutlined,
  SendOutlined,
  SettingOutlined,
} from '../components/icons';
import type { ReactNode } from 'react';
import { Outlet, useLocation, useNavigate } from '../lib/router';
import { appWindow } from '../api/client';
import { ThemeToggle } from '../components/ThemeToggle';
import { UpdateBadge } from '../components/UpdateBadge';
import { WindowButtons } from '../components/WindowButtons';
import { useAppUpdater } from '../hooks/useAppUpdater';
import { contentCapabilities } from '../lib/contentCapabilities';
import { useProjectStore } from '../store/project';

export interface RailItem {
  title: string;
  target: string;
  prefixes: string[];
  icon: ReactNode;
  needsStoryBible?: boolean;
}

export const RAIL_ITEMS: RailItem[] = [
  { title: '书架', target: '/library', prefixes: ['/library', '/import-export'], icon: <BookOutlined /> },
  { title: '写作', target: '/workspace', prefixes: ['/workspace', '/outline', '/story-setup'], icon: <EditOutlined /> },
  { title: '设定集', target: '/story-bible', prefixes: ['/story-bible'], icon: <ReadOutlined />, needsStoryBible: true },
  { title: '发布', target: '/publish', prefixes: ['/publish'], icon: <SendOutlined /> },
  { title: 'MCP', target: '/mcp', prefixes: ['/mcp'], icon: <ApiOutlined /> },
];
export const SETTINGS_ITEM: RailItem = {
  title: '设置',
  target: '/settings',
  prefixes: ['/settings'],
  icon: <SettingOutlined />,
};

export function isRailItemActive(item: RailItem, path: string): boolean {
  return item.prefixes.some((p) => path.startsWith(p));
}

export function visibleRailItems(contentType: string | null | undefined): RailItem[] {
  const caps = contentCapabilities(contentType ?? 'novel');
  return RAIL_ITEMS.filter((i) => !i.needsStoryBible || caps.hasStoryBible);
}

function RailEntry({ item, path }: { item: RailItem; path: string }) {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      className={`rail-item${isRailItemActive(item, path) ? ' active' : ''}`}
      onClick={() => navigate(item.target)}
    >
      <span className="rail-icon">{item.icon}</span>
      <span className="rail-title">{item.title}</span>
    </button>
  );
}

export function RailLayout() {
  const { pathname } = useLocation();
  const contentType = useProjectStore((s) => s.currentProject?.content_type);
  const updater = useAppUpdater();

  return (
    <div className="rail-layout">
      <nav className="rail">
        <img className="rail-mark" src="/logo.svg" alt="TessalyAI" draggable={false} />
        {visibleRailItems(contentType).map((item) => (
          <RailEntry key={item.target} item={item} path={pathname} />
        ))}
        <div
          className="rail-spacer"
          onMouseDown={(e) => {
            if (e.button === 0 && e.buttons === 1) appWindow.startDragging().catch(() => {});
          }}
        />
        <ThemeToggle />
        <RailEntry item={SETTINGS_ITEM} path={pathname} />
      </nav>
      <main className="main-column">
        <div className="top-right-controls">
          <UpdateBadge updater={updater} />
          <WindowButtons />
        </div>
        <div className="page-area">
          <Outlet />
        </div>
      </main>
    </div>
  );
}
