import { BulbOutlined, DesktopOutlined, MoonOutlined } from './icons';
import { useAppStore } from '../store/app';

const LABELS = {
  light: { text: '浅色', tip: '浅色主题 · 点击切换为跟随系统', icon: <BulbOutlined /> },
  system: { text: '跟随', tip: '跟随系统 · 点击切换为深色', icon: <DesktopOutlined /> },
  dark: { text: '深色', tip: '深色主题 · 点击切换为浅色', icon: <MoonOutlined /> },
};

export function ThemeToggle() {
  const theme = useAppStore((s) => s.theme);
  const toggle = useAppStore((s) => s.toggleTheme);
  const l = LABELS[theme];
  return (
    // The title becomes the library's tooltip through NativeTitleTooltips.
    <button type="button" className="rail-item" title={l.tip} aria-label="切换主题" data-theme-mode={theme} onClick={toggle}>
      <span className="rail-icon">{l.icon}</span>
      <span className="rail-title">{l.text}</span>
    </button>
  );
}
