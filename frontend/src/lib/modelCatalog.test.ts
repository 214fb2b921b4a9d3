// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../api/transport';
import {
  BUILTIN_MODELS,
  countModels,
  emptyCatalog,
  loadModelCatalog,
  mergeCatalogs,
  modelOptions,
  saveModelCatalog,
} from './modelCatalog';

afterEach(() => setTransport(null));

// A config store of one key, or a failing one.
function config(stored: string | Error) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === 'get_config') {
        if (stored instanceof Error) throw stored;
        return stored;
      }
      return null;
    },
    listen: async () => () => {},
    service: async () => null,
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  return calls;
}

describe('merging catalogues', () => {
  it.each([
    ['nothing', [], emptyCatalog()],
    [
      'base first, then the others in order',
      [{ chat: ['a', 'b'] }, { chat: ['c', 'a'] }, { chat: ['b', 'd'], tts: ['t'] }],
      { chat: ['a', 'b', 'c', 'd'], image: [], video: [], tts: ['t'] },
    ],
    [
      'names trimmed, blanks dropped, surrounding blanks make no new name',
      [{ image: [' x ', '', '  ', 'x', 'y'] }],
      { chat: [], image: ['x', 'y'], video: [], tts: [] },
    ],
    ['names that differ by case are two names', [{ video: ['Seedance', 'seedance'] }], { chat: [], image: [], video: ['Seedance', 'seedance'], tts: [] }],
    [
      'a kind that is no list, names that are no text, unknown kinds',
      [{ chat: 'gpt', image: [1, null, 'ok'], music: ['m'] }, null, 7, ['chat']],
      { chat: [], image: ['ok'], video: [], tts: [] },
    ],
  ])('%s', (_name, catalogues, merged) => {
    const [base, ...others] = catalogues as unknown[];
    expect(mergeCatalogs(base, ...others)).toEqual(merged);
  });
});

describe('loading the stored catalogue', () => {
  it.each([
    ['a missing value', ''],
    ['a broken value', '{"chat": ["x"'],
    ['a value that is no object', '["gpt-x"]'],
    ['a failed call', new Error('数据库错误: locked')],
  ])('%s counts as empty: the built-in names', async (_name, stored) => {
    config(stored);
    expect(await loadModelCatalog()).toEqual(BUILTIN_MODELS);
  });

  it('keeps the built-in names first, without repeats', async () => {
    config(JSON.stringify({ chat: ['my-model', 'gpt-5.1'], tts: ['cosyvoice'], video: 3 }));
    const c = await loadModelCatalog();
    expect(c.chat).toEqual([...BUILTIN_MODELS.chat, 'my-model']);
    expect(c.tts).toEqual(['glm-tts', 'cosyvoice']);
    expect(c.video).toEqual(BUILTIN_MODELS.video);
  });

  it('saves the catalogue as JSON text under its key, and reads it back the same', async () => {
    const calls = config('');
    const c = mergeCatalogs(BUILTIN_MODELS, { image: ['mine'] });
    await saveModelCatalog(c);
    expect(calls).toEqual([{ cmd: 'set_config', args: { key: 'orvanta_model_catalog', value: JSON.stringify(c) } }]);
    config(String(calls[0].args.value));
    expect(await loadModelCatalog()).toEqual(c);
  });
});

describe('model picker options', () => {
  const catalog = mergeCatalogs(BUILTIN_MODELS, { image: ['mine'] });
  it.each([
    ['the default model first', 'glm-image-x', ['glm-image-x', ...BUILTIN_MODELS.image, 'mine']],
    ['a default model already listed keeps one place', 'mine', ['mine', ...BUILTIN_MODELS.image]],
    ['no default model', '', [...BUILTIN_MODELS.image, 'mine']],
  ])('%s', (_name, model, options) => {
    expect(modelOptions(catalog, 'image', model)).toEqual(options);
  });

  it('counts every name of an answer, repeats included', () => {
    expect(countModels({ chat: ['a', 'a'], image: ['b'], video: [], tts: ['c'] })).toBe(4);
  });
});
