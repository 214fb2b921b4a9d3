import { afterEach, describe, expect, it, vi } from 'vitest';
import { setFeedback } from '../lib/feedback';
import { normalizeError, showProviderMissingDialog, showVoiceMissingDialog } from './errors';

describe('normalizeError', () => {
  it.each([
    ['a CommandError object', { code: 'NOT_FOUND', message: '未找到', kind: undefined }, { code: 'NOT_FOUND', message: '未找到' }],
    ['an object with kind', { code: 'PROVIDER_NOT_CONFIGURED', message: 'm', kind: 'image' }, { code: 'PROVIDER_NOT_CONFIGURED', message: 'm', kind: 'image' }],
    ['an object whose code is not text', { code: 7, message: 'boom' }, { code: 'UNKNOWN', message: 'boom' }],
    ['an Error', new Error('broken'), { code: 'UNKNOWN', message: 'broken' }],
    ['a plain text', 'Command x not found', { code: 'UNKNOWN', message: 'Command x not found' }],
    ['JSON text with code and message', '{"code":"IO_ERROR","message":"disk","extra":1}', { code: 'IO_ERROR', message: 'disk', extra: 1 }],
    ['JSON text with an empty code', '{"code":"","message":"x"}', { code: 'UNKNOWN', message: '{"code":"","message":"x"}' }],
    ['an object without message', { code: 'X' }, { code: 'UNKNOWN', message: '{"code":"X"}' }],
    ['null', null, { code: 'UNKNOWN', message: 'null' }],
  ])('%s', (_name, input, expected) => {
    expect(normalizeError(input)).toEqual(expected);
  });
});

interface ConfirmConfig {
  title: string;
  content: string;
  okText: string;
  cancelText: string;
  onOk: () => void;
}

function captureModal(): ConfirmConfig[] {
  const seen: ConfirmConfig[] = [];
  setFeedback({
    message: {} as never,
    notification: {} as never,
    modal: { confirm: (c: ConfirmConfig) => seen.push(c) } as never,
  });
  return seen;
}

afterEach(() => setFeedback(null));

describe('showProviderMissingDialog', () => {
  it.each([
    ['chat', '尚未配置聊天供应商', 'chat'],
    ['image', '尚未配置生图供应商', 'image'],
    ['video', '尚未配置视频供应商', 'video'],
    ['tts', '尚未配置AI供应商', 'tts'],
    ['constructor', '尚未配置AI供应商', 'constructor'],
    [undefined, '尚未配置AI供应商', ''],
  ])('kind %s opens "%s" and 前往配置 leads to the settings of that kind', (kind, title, providerKind) => {
    const seen = captureModal();
    const navigate = vi.fn();
    const handled = showProviderMissingDialog({ code: 'PROVIDER_NOT_CONFIGURED', message: '请先配置', kind }, navigate);
    expect(handled).toBe(true);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ title, content: '请先配置', okText: '前往配置', cancelText: '稍后' });
    expect(navigate).not.toHaveBeenCalled();
    seen[0].onOk();
    expect(navigate).toHaveBeenCalledWith('/settings', { state: { providerKind } });
  });

  it('handles the error when it arrives as JSON text', () => {
    const seen = captureModal();
    const navigate = vi.fn();
    expect(
      showProviderMissingDialog('{"code":"PROVIDER_NOT_CONFIGURED","message":"m","kind":"video"}', navigate),
    ).toBe(true);
    seen[0].onOk();
    expect(navigate).toHaveBeenCalledWith('/settings', { state: { providerKind: 'video' } });
  });

  it('leaves other errors to the caller', () => {
    const seen = captureModal();
    expect(showProviderMissingDialog({ code: 'IO_ERROR', message: 'x' }, vi.fn())).toBe(false);
    expect(showProviderMissingDialog('plain', vi.fn())).toBe(false);
    expect(seen).toHaveLength(0);
  });
});

describe('showVoiceMissingDialog', () => {
  it('opens the voice dialog leading to the story bible', () => {
    const seen = captureModal();
    const navigate = vi.fn();
    expect(showVoiceMissingDialog({ code: 'VOICE_NOT_CONFIGURED', message: '角色甲' }, navigate)).toBe(true);
    expect(seen[0]).toMatchObject({ title: '部分角色未配置音色', content: '角色甲', okText: '前往设定集配置', cancelText: '稍后' });
    seen[0].onOk();
    expect(navigate).toHaveBeenCalledWith('/story-bible');
  });

  it('leaves other errors to the caller', () => {
    const seen = captureModal();
    expect(showVoiceMissingDialog({ code: 'PROVIDER_NOT_CONFIGURED', message: 'x' }, vi.fn())).toBe(false);
    expect(seen).toHaveLength(0);
  });
});
