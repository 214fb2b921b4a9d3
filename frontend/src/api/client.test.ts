import { afterEach, describe, expect, it, vi } from 'vitest';
import { aiApi, mediaApi, mcpApi, projectApi, providerApi, storyboardApi } from './index';
import { subscribe } from './client';
import { callPageApi, setTransport, type EventCallback, type TzPageApi, type Transport } from './transport';

function recordingTransport() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      return null;
    },
    listen: async () => () => {},
    service: async () => null,
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  return calls;
}

afterEach(() => setTransport(null));

describe('command wrappers', () => {
  it.each([
    ['exportConfig with an empty passphrase sends null', () => providerApi.exportConfig(3, ''), 'export_provider_config', { id: 3, passphrase: null }],
    ['importConfig keeps a given passphrase', () => providerApi.importConfig('s', 'pw'), 'import_provider_config', { share: 's', passphrase: 'pw' }],
    ['fetchOrvantaModels without endpoint sends null', () => providerApi.fetchOrvantaModels('k'), 'fetch_orvanta_models', { apiKey: 'k', endpoint: null }],
    ['generateChapterFilm defaults', () => mediaApi.generateChapterFilm(1, 2), 'generate_chapter_film', { projectId: 1, chapterId: 2, transition: 'fade', transitionSecs: 0.3 }],
    ['generateChapterVideos defaults linkNext', () => mediaApi.generateChapterVideos(5), 'generate_chapter_videos', { chapterId: 5, modelOverride: null, linkNext: false }],
    ['previewVoice defaults the style to empty text', () => mediaApi.previewVoice('v1'), 'preview_tts_voice', { voice: 'v1', voiceStyle: '', modelOverride: null }],
    ['generateAllChapters defaults', () => aiApi.generateAllChapters(9), 'generate_all_chapters', { projectId: 9, skipFailed: false, autoRevise: true }],
    ['list without search leaves the key out', () => projectApi.list(), 'list_projects', {}],
    ['generateShotImage leaves undefined keys out but sends a null model', () => storyboardApi.generateShotImage(4), 'generate_shot_image', { shotId: 4, modelOverride: null }],
    ['listAudit without limit sends null', () => mcpApi.listAudit(), 'list_mcp_audit', { limit: null }],
    ['revokeToken sends the text id', () => mcpApi.revokeToken('t-1'), 'revoke_mcp_token', { id: 't-1' }],
  ])('%s', async (_name, call, cmd, args) => {
    const calls = recordingTransport();
    await call();
    expect(calls).toEqual([{ cmd, args }]);
  });
});

describe('subscribe', () => {
  function deferredTransport() {
    let resolve!: (fn: () => void) => void;
    let handler: EventCallback | null = null;
    const unlisten = vi.fn();
    setTransport({
      name: 'ipc',
      invoke: async () => null,
      listen: (_e, cb) => {
        handler = cb;
        return new Promise((r) => (resolve = r));
      },
      service: async () => null,
      convertFileSrc: (p) => p,
    });
    return {
      complete: async () => {
        resolve(unlisten);
        await Promise.resolve();
        await Promise.resolve();
      },
      fire: (payload: unknown) => handler?.({ event: 'tz://focus', id: 1, payload }),
      unlisten,
    };
  }

  it('removes a registration that completes after the unmount and never runs the handler', async () => {
    const t = deferredTransport();
    const seen = vi.fn();
    const stop = subscribe('tz://focus', seen);
    stop();
    await t.complete();
    expect(t.unlisten).toHaveBeenCalledTimes(1);
    t.fire(true);
    expect(seen).not.toHaveBeenCalled();
  });

  it('delivers payloads while mounted and unsubscribes at unmount', async () => {
    const t = deferredTransport();
    const seen = vi.fn();
    const stop = subscribe('tz://focus', seen);
    await t.complete();
    t.fire(true);
    expect(seen).toHaveBeenCalledWith(true);
    stop();
    expect(t.unlisten).toHaveBeenCalledTimes(1);
  });
});

describe('callPageApi', () => {
  it('maps service operations onto the shell page API', async () => {
    const calls: unknown[][] = [];
    const rec =
      (name: string) =>
      async (...a: unknown[]) => {
        calls.push([name, ...a]);
        return name;
      };
    const api = {
      path: { join: rec('path.join'), appDataDir: rec('path.appDataDir') },
      process: { exit: rec('process.exit') },
      opener: { openUrl: rec('opener.openUrl') },
      window: { hide: rec('window.hide') },
      dialog: { message: rec('dialog.message') },
    } as unknown as TzPageApi;
    await callPageApi(api, 'path', 'join', { parts: ['/d', 'a/b.mp4'] });
    await callPageApi(api, 'process', 'exit', { code: 0 });
    await callPageApi(api, 'opener', 'openUrl', { url: 'https://x' });
    await callPageApi(api, 'window', 'hide', {});
    await callPageApi(api, 'dialog', 'message', { message: 'hi', title: 't' });
    expect(calls).toEqual([
      ['path.join', '/d', 'a/b.mp4'],
      ['process.exit', 0],
      ['opener.openUrl', 'https://x', undefined],
      ['window.hide'],
      ['dialog.message', 'hi', { title: 't' }],
    ]);
    await expect(callPageApi(api, 'updater', 'check', {})).rejects.toBe('shell operation updater.check is not available');
  });
});
