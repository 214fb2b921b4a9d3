// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setFeedback } from '../lib/feedback';
import { argsOf, recordFeedback } from '../test/recordFeedback';
import { normalizeError, reportError, setAppNavigate, showProviderMissingDialog, showVoiceMissingDialog } from './errors';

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

// The dialogs opened and the error messages shown since the call, read when used.
function captureFeedback() {
  const seen = recordFeedback();
  return {
    get dialogs() {
      return argsOf<ConfirmConfig>(seen, 'modal.confirm');
    },
    get errors() {
      return argsOf<string>(seen, 'message.error');
    },
  };
}

afterEach(() => {
  setFeedback(null);
  setAppNavigate(null);
});

describe('showProviderMissingDialog', () => {
  it.each([
    ['chat', '尚未配置聊天供应商', 'chat'],
    ['image', '尚未配置生图供应商', 'image'],
    ['video', '尚未配置视频供应商', 'video'],
    ['tts', '尚未配置AI供应商', 'tts'],
    ['constructor', '尚未配置AI供应商', 'constructor'],
    [undefined, '尚未配置AI供应商', ''],
  ])('kind %s opens "%s" and 前往配置 leads to the settings of that kind', (kind, title, providerKind) => {
    const seen = captureFeedback();
    const navigate = vi.fn();
    const handled = showProviderMissingDialog({ code: 'PROVIDER_NOT_CONFIGURED', message: '请先配置', kind }, navigate);
    expect(handled).toBe(true);
    expect(seen.dialogs).toHaveLength(1);
    expect(seen.dialogs[0]).toMatchObject({ title, content: '请先配置', okText: '前往配置', cancelText: '稍后' });
    expect(navigate).not.toHaveBeenCalled();
    seen.dialogs[0].onOk();
    expect(navigate).toHaveBeenCalledWith('/settings', { state: { providerKind } });
  });

  it('handles the error when it arrives as JSON text', () => {
    const seen = captureFeedback();
    const navigate = vi.fn();
    expect(
      showProviderMissingDialog('{"code":"PROVIDER_NOT_CONFIGURED","message":"m","kind":"video"}', navigate),
    ).toBe(true);
    seen.dialogs[0].onOk();
    expect(navigate).toHaveBeenCalledWith('/settings', { state: { providerKind: 'video' } });
  });

  it('leaves other errors to the caller', () => {
    const seen = captureFeedback();
    expect(showProviderMissingDialog({ code: 'IO_ERROR', message: 'x' }, vi.fn())).toBe(false);
    expect(showProviderMissingDialog('plain', vi.fn())).toBe(false);
    expect(seen.dialogs).toHaveLength(0);
  });
});

describe('showVoiceMissingDialog', () => {
  it('opens the voice dialog leading to the story bible', () => {
    const seen = captureFeedback();
    const navigate = vi.fn();
    expect(showVoiceMissingDialog({ code: 'VOICE_NOT_CONFIGURED', message: '角色甲' }, navigate)).toBe(true);
    expect(seen.dialogs[0]).toMatchObject({ title: '部分角色未配置音色', content: '角色甲', okText: '前往设定集配置', cancelText: '稍后' });
    seen.dialogs[0].onOk();
    expect(navigate).toHaveBeenCalledWith('/story-bible');
  });

  it('leaves other errors to the caller', () => {
    const seen = captureFeedback();
    expect(showVoiceMissingDialog({ code: 'PROVIDER_NOT_CONFIGURED', message: 'x' }, vi.fn())).toBe(false);
    expect(seen.dialogs).toHaveLength(0);
  });
});

describe('reportError', () => {
  const provider = { code: 'PROVIDER_NOT_CONFIGURED', message: '尚未配置生图供应商，请先配置', kind: 'image' };
  const voice = { code: 'VOICE_NOT_CONFIGURED', message: '角色乙未配置音色' };

  it.each([
    ['a missing provider opens its dialog', provider, ['尚未配置生图供应商'], []],
    ['a missing voice opens its dialog', voice, ['部分角色未配置音色'], []],
    ['a missing provider as JSON text opens its dialog', JSON.stringify(provider), ['尚未配置生图供应商'], []],
    ['any other code shows its message', { code: 'NOT_FOUND', message: "作品 '3' 不存在" }, [], ["作品 '3' 不存在"]],
    ['a plain text refusal shows the text', 'Command x not found', [], ['Command x not found']],
    ['a thrown Error shows its message', new Error('连接失败'), [], ['连接失败']],
  ])('%s', (_name, error, titles, messages) => {
    const seen = captureFeedback();
    reportError(error, { navigate: vi.fn() });
    expect(seen.dialogs.map((d) => d.title)).toEqual(titles);
    expect(seen.errors).toEqual(messages);
  });

  it('shows plain messages for every code when the caller offers no dialogs', () => {
    const seen = captureFeedback();
    reportError(provider, { dialogs: false });
    reportError(voice, { dialogs: false });
    expect(seen.dialogs).toHaveLength(0);
    expect(seen.errors).toEqual([provider.message, voice.message]);
  });

  it("leads through the application's router when the caller has no navigate function", () => {
    const seen = captureFeedback();
    const navigate = vi.fn();
    setAppNavigate(navigate);
    reportError(provider);
    reportError(voice);
    seen.dialogs.forEach((d) => d.onOk());
    expect(navigate.mock.calls).toEqual([['/settings', { state: { providerKind: 'image' } }], ['/story-bible', undefined]]);
  });

  it("prefers the caller's navigate function", () => {
    const seen = captureFeedback();
    const mine = vi.fn();
    const app = vi.fn();
    setAppNavigate(app);
    reportError(voice, { navigate: mine });
    seen.dialogs[0].onOk();
    expect(mine).toHaveBeenCalledWith('/story-bible');
    expect(app).not.toHaveBeenCalled();
  });
});
