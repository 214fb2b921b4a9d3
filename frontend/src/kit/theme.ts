// The component library's theme, following the interface's light or dark mode.
import { theme, type ThemeConfig } from 'antd';

const shared = {
  borderRadius: 6,
  borderRadiusSM: 3,
  borderRadiusLG: 8,
  fontSize: 13,
  // The interface's own font stack: the library's default names the colour emoji font after "sans-serif",
  // which in Chromium draws digits and spaces with the emoji font once it is installed.
  fontFamily: 'var(--font-ui)',
  fontFamilyCode: 'var(--font-mono)',
  controlHeight: 32,
  controlHeightSM: 24,
  controlHeightLG: 40,
};

const components = {
  Button: { borderRadius: 6 },
  Input: { borderRadius: 6 },
  Select: { borderRadius: 6 },
  Table: { borderRadius: 6 },
  Modal: { borderRadiusLG: 12 },
};

// Each theme's CSS variables under a class of its own, the same for every provider, so a page entered again
// finds its theme built (see styleCache.ts).
export const THEME_KEYS = { dark: 'tz-kit-dark', light: 'tz-kit-light' } as const;

export const darkTheme: ThemeConfig = {
  algorithm: theme.darkAlgorithm,
  cssVar: { key: THEME_KEYS.dark },
  token: {
    ...shared,
    colorPrimary: '#2dd4bf',
    colorSuccess: '#34d399',
    colorWarning: '#fbbf24',
    colorError: '#f87171',
    colorInfo: '#2dd4bf',
    colorBgContainer: '#161b22',
    colorBgElevated: '#1c232c',
    colorBgLayout: '#0e1116',
    colorText: '#e6edf3',
    colorTextSecondary: '#9aa7b4',
    colorTextTertiary: '#5f6b78',
    colorBorder: '#232b35',
    colorBorderSecondary: '#1b222b',
  },
  components: { ...components, Tooltip: { colorBgSpotlight: '#1c232c', colorTextLightSolid: '#e6edf3' } },
};

export const lightTheme: ThemeConfig = {
  algorithm: theme.defaultAlgorithm,
  cssVar: { key: THEME_KEYS.light },
  token: {
    ...shared,
    colorPrimary: '#0d9488',
    colorSuccess: '#16a34a',
    colorWarning: '#d97706',
    colorError: '#dc2626',
    colorInfo: '#0d9488',
    colorBgContainer: '#ffffff',
    colorBgElevated: '#ffffff',
    colorBgLayout: '#f7f9f8',
    colorText: '#0f1f1d',
    colorTextSecondary: '#4b5a57',
    colorTextTertiary: '#8a9794',
    colorBorder: '#d7e0de',
    colorBorderSecondary: '#e6ecea',
  },
  components: { ...components, Tooltip: { colorBgSpotlight: '#ffffff', colorTextLightSolid: '#0f1f1d' } },
};
