import { afterEach, describe, expect, it, vi } from 'vitest';
import { httpTransport, requestBody } from './httpTransport';
import { LongText } from './longText';
import { harnessToken, ipcTransport, type TzPageApi } from './transport';

afterEach(() => vi.unstubAllGlobals());

function stubFetch(status: number, body: string) {
  const seen: { url: string; init: RequestInit }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    seen.push({ url, init });
    return new Response(body, { status });
  });
  return seen;
}

describe('http transport', () => {
  it('posts the arguments with the run token and resolves with data', async () => {
    const seen = stubFetch(200, '{"ok":true,"data":[1,2]}');
    await expect(httpTransport('tok').invoke('list_projects', { search: '书' })).resolves.toEqual([1, 2]);
    expect(seen[0].url).toBe('/__ipc/list_projects');
    expect((seen[0].init.headers as Record<string, string>)['X-TZ-Token']).toBe('tok');
    expect(JSON.parse(seen[0].init.body as string)).toEqual({ search: '书' });
  });

  it.each([
    ['a CommandError object', 200, '{"ok":false,"error":{"code":"NOT_FOUND","message":"m"}}', { code: 'NOT_FOUND', message: 'm' }],
    ['a plain text', 200, '{"ok":false,"error":"Command x not found"}', 'Command x not found'],
    ['a refused token', 403, '{"ok":false,"error":"bad or missing token"}', 'bad or missing token'],
    ['a body that is not JSON', 500, 'oops', 'HTTP 500'],
  ])('rejects with %s as received', async (_n, status, body, expected) => {
    stubFetch(status, body);
    await expect(httpTransport('t').invoke('x', {})).rejects.toEqual(expected);
  });

  it('routes shell services and builds asset URLs with the token', async () => {
    const seen = stubFetch(200, '{"ok":true,"data":null}');
    const t = httpTransport('a b');
    await t.service('window', 'hide');
    expect(seen[0].url).toBe('/__shell/window/hide');
    expect(t.convertFileSrc('/d/storyboard_videos/1.mp4')).toBe('/__asset/%2Fd%2Fstoryboard_videos%2F1.mp4?token=a%20b');
  });
});

describe('http transport events', () => {
  it('hands out events in order, whole, however the stream is cut (inside an event, inside a character)', async () => {
    const events = Array.from({ length: 300 }, (_v, i) => ({ event: i % 7 ? 'ai://outline-stream' : 'other', payload: { kind: 'delta', text: `第${i}章｜概要\n` } }));
    const bytes = new TextEncoder().encode(
      ': keep-alive\n\n' + events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join(''),
    );
    const seen: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      seen.push(url);
      // Pieces of 7 bytes: most cut an event, many cut a three-byte character.
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          for (let i = 0; i < bytes.length; i += 7) controller.enqueue(bytes.slice(i, i + 7));
          controller.close();
        },
      });
      return new Response(body, { status: 200 });
    });
    const got: string[] = [];
    const ids: number[] = [];
    const t = httpTransport('tok');
    await t.listen('ai://outline-stream', (e) => {
      got.push((e.payload as { text: string }).text);
      ids.push(e.id);
    });
    const want = events.filter((e) => e.event === 'ai://outline-stream').map((e) => e.payload.text);
    // A generous wait: on a loaded machine the whole stream can take more than the default second.
    await vi.waitFor(() => expect(got).toHaveLength(want.length), { timeout: 15000 });
    expect(got).toEqual(want);
    expect(ids).toEqual([...ids].sort((a, b) => a - b));
    expect(seen[0]).toBe('/__events?token=tok');
  });
});

describe('harnessToken', () => {
  it('takes the token of the start URL and keeps it for reloads', () => {
    sessionStorage.clear();
    expect(harnessToken({ search: '?token=abc' } as Location)).toBe('abc');
    expect(harnessToken({ search: '' } as Location)).toBe('abc');
  });
});

describe('request bodies of long texts', () => {
  // A document that hands out slices only: making its whole text fails the test.
  const sliceOnly = (text: string) => ({
    length: text.length,
    sliceString: (from: number, to = text.length) => text.slice(from, to),
    toString: () => {
      throw new Error('the whole text was made');
    },
  });
  const httpBody = async (args: unknown) => {
    const b = await requestBody(args);
    return typeof b === 'string' ? b : b.text();
  };
  // The window's page API: what it writes into the call, and whether that came in pieces.
  const windowCall = async (args: unknown) => {
    let pieces = 0;
    const api = {
      invoke: () => Promise.reject(new Error('the arguments went past the JSON the transport made')),
      invokeJson: async (_cmd: string, json: string | AsyncIterable<string>) => {
        if (typeof json === 'string') return json;
        let text = '';
        for await (const piece of json) {
          text += piece;
          pieces++;
        }
        return text;
      },
    } as unknown as TzPageApi;
    const text = (await ipcTransport(api).invoke('update_chapter', args as Record<string, unknown>)) as string;
    return { text, pieces };
  };
  const body = httpBody;
  // Escapes, quotes and characters beyond U+FFFF across every slice boundary, and a lone surrogate.
  const unit = '甲"\\\n\t\u0001😀a';
  const long = unit.repeat(40_000) + '\ud800' + '乙'.repeat(70_000);

  it.each([
    ['a long text among other arguments', { id: 3, input: { project_id: 1, title: '长章', content: long }, fields: ['content'] }],
    ['two long texts and a short one', { a: long, b: ['短', long.slice(1)], c: null }],
    ['short arguments only', { search: '书', n: 1 }],
  ])('%s: the body is the JSON of the arguments', async (_case, args) => {
    expect(await body(args)).toBe(JSON.stringify(args));
  });

  it.each([
    ['a long text among other arguments', { id: 3, input: { project_id: 1, title: '长章', content: long }, fields: ['content'] }, true],
    ['two long texts and a short one', { a: long, b: ['短', long.slice(1)], c: null }, true],
    ['short arguments only', { search: '书', n: 1 }, false],
  ])("%s: the window's call carries the JSON of the arguments", async (_case, args, sliced) => {
    const { text, pieces } = await windowCall(args);
    expect(text).toBe(JSON.stringify(args));
    expect(pieces > 10).toBe(sliced);
  });

  it("writes an editor's document a slice at a time, as the text it stands for", async () => {
    const args = { id: 3, input: { title: '长章', content: new LongText(sliceOnly(long)) } };
    expect(JSON.parse(await body(args))).toEqual({ id: 3, input: { title: '长章', content: long } });
    expect(JSON.parse((await windowCall(args)).text)).toEqual({ id: 3, input: { title: '长章', content: long } });
    // Anything else that writes the arguments as JSON gets the whole text.
    expect(JSON.parse(JSON.stringify({ content: new LongText({ ...sliceOnly('短'), toString: () => '短' }) }))).toEqual({ content: '短' });
  });
});
