// Buttons, one-line inputs and tags drawn as plain elements wearing the component library's classes. Every
// library component builds its theme's token key and registers its styles when it mounts; a page of cards with
// a dozen of them each spent most of its first paint there. The plain ones read the theme's classes once from
// the scope around them, which also mounts one hidden library instance of each so their styles are in the page.
import { LoadingOutlined } from '@ant-design/icons';
import { Button, Input, Tag, theme } from 'antd';
import { createContext, useContext, type ChangeEvent, type ReactNode } from 'react';
import { useResolvedTheme } from '../hooks/useResolvedTheme';
import { THEME_KEYS } from '../kit/theme';
import { useAppStore } from '../store/app';

// The theme's classes every library element carries (its style hash and its CSS variables' class).
const KitClasses = createContext('');

export function PlainKitScope({ children }: { children: ReactNode }) {
  const { hashId } = theme.useToken();
  const resolved = useResolvedTheme(useAppStore((s) => s.theme));
  return (
    <KitClasses.Provider value={`${hashId} ${THEME_KEYS[resolved]}`}>
      <div hidden>
        <Button size="small" tabIndex={-1} />
        <Input size="small" tabIndex={-1} />
        <Tag />
      </div>
      {children}
    </KitClasses.Provider>
  );
}

const joined = (...names: (string | false | undefined)[]) => names.filter(Boolean).join(' ');

interface ButtonProps {
  children?: ReactNode;
  // Text buttons have no border (the icon buttons of a row).
  text?: boolean;
  danger?: boolean;
  icon?: ReactNode;
  // A spinner in place of the icon; a click does nothing meanwhile.
  loading?: boolean;
  disabled?: boolean;
  title?: string;
  label?: string;
  onClick: () => void;
}

// The library's small button.
export function PlainButton({ children, text, danger, icon, loading, disabled, title, label, onClick }: ButtonProps) {
  const kit = useContext(KitClasses);
  const shownIcon = loading ? <LoadingOutlined /> : icon;
  return (
    <button
      type="button"
      title={title}
      aria-label={label}
      disabled={disabled}
      className={joined(
        'ant-btn',
        kit,
        text ? 'ant-btn-text' : 'ant-btn-default',
        danger ? 'ant-btn-dangerous ant-btn-color-dangerous' : 'ant-btn-color-default',
        text ? 'ant-btn-variant-text' : 'ant-btn-variant-outlined',
        'ant-btn-sm',
        !children && 'ant-btn-icon-only',
        loading && 'ant-btn-loading',
      )}
      onClick={() => {
        if (!loading) onClick();
      }}
    >
      {shownIcon && <span className={joined('ant-btn-icon', loading && 'ant-btn-loading-icon')}>{shownIcon}</span>}
      {children !== undefined && <span>{children}</span>}
    </button>
  );
}

interface InputProps {
  label: string;
  value: string;
  placeholder?: string;
  maxLength?: number;
  onChange: (e: ChangeEvent<HTMLInputElement>) => void;
  onBlur?: () => void;
}

// The library's small one-line input.
export function PlainInput({ label, ...p }: InputProps) {
  const kit = useContext(KitClasses);
  return <input type="text" aria-label={label} className={`ant-input ant-input-sm ant-input-outlined ant-input-css-var ${kit}`} {...p} />;
}

// The library's filled tag, in one of its preset colours.
export function PlainTag({ color, children }: { color?: string; children: ReactNode }) {
  const kit = useContext(KitClasses);
  return <span className={joined('ant-tag ant-tag-filled', color && `ant-tag-${color}`, kit)}>{children}</span>;
}
