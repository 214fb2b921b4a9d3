import { describe, expect, it } from 'vitest';
import type { ApiProvider } from '../../api/types';
import { applyDownloadEvent } from './UpdateDialog';
import { endpointProblem, formatBytes, relayProviders, relaySaveInput, relayState, withoutKey, RELAY_DEFAULT_ENDPOINT } from './relay';
import { activeAfterChange } from './sections';

let nextId = 1;
const provider = (kind: string, endpoint: string, extra: Partial<ApiProvider> = {}): ApiProvider => ({
  id: nextId++,
  name: `p${nextId}`,
  endpoint,
  model: '',
  kind,
  enabled: true,
  is_default: false,
  has_key: false,
  extra: '{}',
  created_at: '',
  updated_at: '',
  ...extra,
});

describe('relay state read from the provider list', () => {
  it('without any relay provider: default endpoint, no models, no key, no key owner', () => {
    const other = provider('chat', 'https://api.example.com/v1', { model: 'gpt', has_key: true });
    expect(relayState([other])).toEqual({
      models: { chat: '', image: '', video: '', tts: '' },
      keyConfigured: false,
      endpoint: RELAY_DEFAULT_ENDPOINT,
      keyOwner: null,
    });
  });

  it('takes per kind the first provider whose endpoint names the relay, in any case', () => {
    const chat = provider('chat', 'https://API.ORVANTA.ai/v1', { model: 'glm-4.7' });
    const chat2 = provider('chat', 'https://api.orvanta.ai/v1', { model: 'later', has_key: true });
    const image = provider('image', 'https://x.orvanta.ai/v1', { model: 'gpt-image-2' });
    const video = provider('video', 'https://video.example.com', { model: 'not-relay' });
    const s = relayState([video, chat, image, chat2]);
    expect(s.models).toEqual({ chat: 'glm-4.7', image: 'gpt-image-2', video: '', tts: '' });
    expect(s.endpoint).toBe('https://API.ORVANTA.ai/v1');
    expect(s.keyOwner).toBe(chat.id);
    // chat2 is not the chat relay provider: its key does not count.
    expect(s.keyConfigured).toBe(false);
  });

  it('a key stored only on the image relay provider counts as configured, but gives no key owner', () => {
    const image = provider('image', 'https://api.orvanta.ai/v1', { has_key: true });
    const s = relayState([image]);
    expect(s.keyConfigured).toBe(true);
    expect(s.keyOwner).toBeNull();
  });
});

describe('what a relay save sends', () => {
  const models = { chat: ' deepseek-v3.2 ', image: '', video: 'doubao-seedance-2.0', tts: ' ' };
  it.each([
    ['a save with a typed key and endpoint', ' sk-1 ', ' https://a.orvanta.ai/v1 ', false, { api_key: 'sk-1', endpoint: 'https://a.orvanta.ai/v1' }],
    ['a blank key and endpoint are left out', '  ', '', false, {}],
    ['a silent save never sends the key', 'sk-typed', 'https://a.orvanta.ai/v1', true, { endpoint: 'https://a.orvanta.ai/v1' }],
  ])('%s', (_name, key, endpoint, silent, extra) => {
    expect(relaySaveInput(models, endpoint, key, silent)).toEqual({
      ...extra,
      chat_model: 'deepseek-v3.2',
      image_model: '',
      video_model: 'doubao-seedance-2.0',
      tts_model: '',
    });
  });
});

describe('messages never repeat the key', () => {
  it.each([
    ['HTTP 401: invalid key sk-abc', 'sk-abc', 'HTTP 401: invalid key ***'],
    ['sk-abc and sk-abc again', ' sk-abc ', '*** and *** again'],
    ['no key here', '', 'no key here'],
  ])('%s', (text, key, want) => expect(withoutKey(text, key)).toBe(want));
});

describe('byte sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('%d bytes read %s', (n, want) => expect(formatBytes(n)).toBe(want));
});

describe('download progress', () => {
  const run = (...events: Parameters<typeof applyDownloadEvent>[1][]) =>
    events.reduce((p, e) => applyDownloadEvent(p, e), { percent: 0, received: 0, total: 0 });
  it('a known length gives a rounded percent and byte counts; the end is 100 %', () => {
    expect(run({ phase: 'started', contentLength: 3000 }, { phase: 'progress', chunkLength: 1000 })).toEqual({
      percent: 33,
      received: 1000,
      total: 3000,
    });
    expect(run({ phase: 'started', contentLength: 3000 }, { phase: 'progress', chunkLength: 2000 }).percent).toBe(67);
    expect(run({ phase: 'started', contentLength: 3000 }, { phase: 'progress', chunkLength: 2000 }, { phase: 'finished' }).percent).toBe(100);
  });
  it('without a length the percent stays 0 until the end', () => {
    for (const start of [{ phase: 'started' as const, contentLength: 0 }, { phase: 'started' as const, contentLength: null }]) {
      const p = run(start, { phase: 'progress', chunkLength: 5000 });
      expect(p).toEqual({ percent: 0, received: 5000, total: 0 });
      expect(applyDownloadEvent(p, { phase: 'finished' }).percent).toBe(100);
    }
  });
});

describe('the highlighted section while scrolling', () => {
  const order = ['provider', 'about'] as const;
  it.each([
    ['both in view: the topmost', [['provider', true], ['about', true]], 'provider'],
    ['only the lower one', [['provider', false], ['about', true]], 'about'],
    ['none: unchanged', [['provider', false], ['about', false]], null],
    ['nothing seen yet', [], null],
  ] as const)('%s', (_name, seen, want) => {
    expect(activeAfterChange(order, new Map(seen))).toBe(want);
  });
});

describe('relay rows and endpoints', () => {
  const row = (id: number, kind: string, name: string, endpoint: string) =>
    ({ id, kind, name, endpoint, model: `m${id}`, has_key: true }) as unknown as ApiProvider;
  it('finds the rows a save wrote by their names, whatever their endpoint, before rows that only name the relay', () => {
    const list = [
      row(1, 'chat', '我的', 'https://x.orvanta.ai/v1'),
      row(2, 'chat', 'TessalyAIVelmora', 'http://127.0.0.1:9/v1'),
      row(3, 'image', 'TessalyAIVelmora 生图', 'https://relay.example/v1'),
      row(4, 'video', 'Mine', 'https://ORVANTA.example'),
    ];
    const found = relayProviders(list);
    expect([found.chat?.id, found.image?.id, found.video?.id, found.tts?.id]).toEqual([2, 3, 4, undefined]);
    expect(relayState(list).endpoint).toBe('http://127.0.0.1:9/v1');
  });
  it.each([
    ['', null],
    ['  ', null],
    ['https://api.orvanta.ai/v1', null],
    ['HTTP://127.0.0.1:8080', null],
    ['not a url', 'API 端点必须是以 http:// 或 https:// 开头的网址'],
    ['api.orvanta.ai/v1', 'API 端点必须是以 http:// 或 https:// 开头的网址'],
    ['ftp://api.orvanta.ai', 'API 端点必须是以 http:// 或 https:// 开头的网址'],
    ['https://', 'API 端点必须是以 http:// 或 https:// 开头的网址'],
    ['https://a b', 'API 端点必须是以 http:// 或 https:// 开头的网址'],
  ])('endpoint %j: %s', (endpoint, problem) => {
    expect(endpointProblem(endpoint)).toBe(problem);
  });
});
