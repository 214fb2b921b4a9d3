// Turning a rejected call into {code, message, kind}, the two dialogs that send the user to a missing setting,
// and the one way a failure is reported to the user.
import { message, modal } from '../lib/feedback';
import type { AppErrorInfo } from './types';

function asText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    const s = String(error);
    if (s === '[object Object]') return JSON.stringify(error);
    return s;
  } catch {
    return 'unknown error';
  }
}

export function normalizeError(error: unknown): AppErrorInfo {
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const e = error as { code?: unknown; message?: unknown; kind?: unknown };
    const info: AppErrorInfo = {
      code: typeof e.code === 'string' ? e.code : 'UNKNOWN',
      message: String(e.message),
    };
    if (typeof e.kind === 'string') info.kind = e.kind;
    return info;
  }
  const text = asText(error);
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const p = parsed as Record<string, unknown>;
      if (p.code !== undefined && p.code !== null && p.code !== '' && p.message !== undefined && p.message !== null && p.message !== '') {
        return parsed as AppErrorInfo;
      }
    }
  } catch {
    // not JSON: a plain text rejection
  }
  return { code: 'UNKNOWN', message: text };
}

export function errorMessage(error: unknown): string {
  return normalizeError(error).message;
}

export function errorCode(error: unknown): string {
  return normalizeError(error).code;
}

export type NavigateFn = (to: string, options?: { state?: unknown }) => void;

const KIND_WORDS: Record<string, string> = { chat: '聊天', image: '生图', video: '视频' };

export function providerKindWord(kind: string | undefined): string {
  // Own keys only: a kind such as "constructor" is just another unknown kind.
  return kind && Object.hasOwn(KIND_WORDS, kind) ? KIND_WORDS[kind] : 'AI';
}

export function showProviderMissingDialog(error: unknown, navigate: NavigateFn): boolean {
  const info = normalizeError(error);
  if (info.code !== 'PROVIDER_NOT_CONFIGURED') return false;
  const kind = typeof info.kind === 'string' ? info.kind : '';
  modal().confirm({
    title: `尚未配置${providerKindWord(kind)}供应商`,
    content: info.message,
    okText: '前往配置',
    cancelText: '稍后',
    onOk: () => navigate('/settings', { state: { providerKind: kind } }),
  });
  return true;
}

export function showVoiceMissingDialog(error: unknown, navigate: NavigateFn): boolean {
  const info = normalizeError(error);
  if (info.code !== 'VOICE_NOT_CONFIGURED') return false;
  modal().confirm({
    title: '部分角色未配置音色',
    content: info.message,
    okText: '前往设定集配置',
    cancelText: '稍后',
    onOk: () => navigate('/story-bible'),
  });
  return true;
}

// Where the dialogs' buttons lead when the caller has no navigate function of its own (stores, background runs):
// the application's router, registered when it is created.
let appNavigate: NavigateFn | null = null;

export function setAppNavigate(fn: NavigateFn | null): void {
  appNavigate = fn;
}

export interface ReportOptions {
  navigate?: NavigateFn;
  // false: a plain error message for every code, where a page offers no way to the missing setting.
  dialogs?: boolean;
}

// A missing provider or voice opens its dialog; anything else shows the error message.
export function reportError(error: unknown, options: ReportOptions = {}): void {
  if (options.dialogs !== false) {
    const navigate: NavigateFn = options.navigate ?? ((to, o) => appNavigate?.(to, o));
    if (showProviderMissingDialog(error, navigate) || showVoiceMissingDialog(error, navigate)) return;
  }
  message().error(errorMessage(error));
}
