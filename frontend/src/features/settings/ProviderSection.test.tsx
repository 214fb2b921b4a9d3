import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { ApiProvider } from '../../api/types';
import { BUILTIN_MODELS, MODEL_CATALOG_KEY } from '../../lib/modelCatalog';
import { useProviderStore } from '../../store/misc';
import { fakeBackend, type Answers } from '../../test/fakeBackend';
import { buttonIn, click, pageTests, settle, typeInto } from '../../test/mount';
import { argsOf } from '../../test/recordFeedback';
import { ProviderSection } from './ProviderSection';
import { RELAY_DEFAULT_ENDPOINT } from './relay';

const page = pageTests({
  before: () => import('antd'),
  reset: () => {
    useProviderStore.setState({ providers: [] });
    localStorage.clear();
  },
});
let el: HTMLElement;

let nextId = 10;
const relay = (kind: string, extra: Partial<ApiProvider> = {}): ApiProvider => ({
  id: nextId++,
  name: 'TessalyAIVelmora',
  endpoint: 'https://api.orvanta.ai/v1',
  model: '',
  kind,
  enabled: true,
  is_default: false,
  has_key: true,
  extra: '{}',
  created_at: '',
  updated_at: '',
  ...extra,
});

const NOT_FOUND = () => Promise.reject({ code: 'NOT_FOUND', message: '未找到: 配置键 x' });

// The section on a back end whose answers override these: no providers, no stored settings, two voices, and
// saves that succeed.
async function show(answers: Answers = {}) {
  const shown = await page.show(<ProviderSection />, {
    list_providers: () => [],
    get_config: NOT_FOUND,
    list_tts_voices: () => [
      { id: 'v-m', label: '沉稳男声', gender: 'male' },
      { id: 'v-f', label: '温柔女声', gender: 'female' },
    ],
    set_config: () => null,
    save_orvanta_config: () => null,
    ...answers,
  });
  el = shown.el;
  return shown;
}

const button = (text: string) => buttonIn(el, text)!;
const keyField = () => el.querySelector('#relay-key') as HTMLInputElement;
const modelField = (kind: string) => el.querySelector(`#model-${kind}`) as HTMLInputElement;

const storedCatalogues = (backend: ReturnType<typeof fakeBackend>) =>
  backend
    .argsOf('set_config')
    .filter((a) => a.key === MODEL_CATALOG_KEY)
    .map((a) => JSON.parse(a.value as string));

describe('relay settings on a fresh install', () => {
  it('loads providers, catalogue, voices and narrator settings; shows the defaults; saving without a key warns', async () => {
    const { backend, seen } = await show();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['list_providers', 'get_config', 'list_tts_voices', 'get_config', 'get_config']);
    expect(backend.calls.filter((c) => c.cmd === 'get_config').map((c) => c.args.key)).toEqual([
      MODEL_CATALOG_KEY,
      'tts_narrator_voice',
      'tts_narrator_style',
    ]);
    expect(keyField().placeholder).toBe('输入TessalyVelmora API Key（sk-...）');
    expect(el.textContent).not.toContain('查看已存密钥');
    expect(el.textContent).not.toContain('已配置');
    for (const kind of ['chat', 'image', 'video', 'tts']) expect(modelField(kind).value).toBe('');
    expect(el.textContent).toContain('视频模型（图生视频）');

    await click(button('高级设置（API 端点）'));
    const endpoint = el.querySelector('#relay-endpoint') as HTMLInputElement;
    expect(endpoint.value).toBe(RELAY_DEFAULT_ENDPOINT);
    expect(el.textContent).toContain(`默认 ${RELAY_DEFAULT_ENDPOINT}，非必要请勿修改（视频需端点含 orvanta 才能正常出片）。`);
    expect(button('隐藏高级设置')).toBeTruthy();

    await click(button('保存'));
    expect(argsOf(seen, 'message.warning')).toEqual(['请先填写TessalyVelmora API Key']);
    expect(backend.argsOf('save_orvanta_config')).toEqual([]);
  });

  it('saving a typed key sends it once, merges the chosen models into the catalogue, clears the field and reloads', async () => {
    let providers: ApiProvider[] = [];
    const { backend, seen } = await show({
      list_providers: () => providers,
      get_config: (a) => (a.key === MODEL_CATALOG_KEY ? JSON.stringify({ chat: ['fetched-1'] }) : NOT_FOUND()),
      save_orvanta_config: () => {
        providers = [relay('chat', { model: 'deepseek-v3.2' }), relay('image'), relay('video'), relay('tts')];
        return null;
      },
    });
    await typeInto(keyField(), '  sk-secret-123 ');
    await click(button('保存'));
    expect(backend.argsOf('save_orvanta_config')).toEqual([
      {
        input: {
          api_key: 'sk-secret-123',
          endpoint: RELAY_DEFAULT_ENDPOINT,
          chat_model: '',
          image_model: '',
          video_model: '',
          tts_model: '',
        },
      },
    ]);
    expect(argsOf(seen, 'message.success')).toEqual(['已保存']);
    // The stored names stay behind the built-in ones.
    expect(storedCatalogues(backend)).toEqual([{ ...BUILTIN_MODELS, chat: [...BUILTIN_MODELS.chat, 'fetched-1'] }]);
    expect(backend.calls.filter((c) => c.cmd === 'list_providers')).toHaveLength(2);
    expect(keyField().value).toBe('');
    expect(keyField().type).toBe('password');
    expect(keyField().placeholder).toBe('已配置，留空则不改；点保存生效');
    expect(el.textContent).toContain('已配置');
    expect(modelField('chat').value).toBe('deepseek-v3.2');
    expect(useProviderStore.getState().providers).toHaveLength(4);
    // The key is kept nowhere but in the field it was typed in.
    expect(JSON.stringify(useProviderStore.getState())).not.toContain('sk-secret');
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-secret');
    expect(JSON.stringify(seen)).not.toContain('sk-secret');
  });

  it('a failing save shows its message without the key and keeps what was typed', async () => {
    const { seen } = await show({
      save_orvanta_config: () => Promise.reject({ code: 'DATABASE_ERROR', message: '数据库错误: locked (sk-abc)' }),
    });
    await typeInto(keyField(), 'sk-abc');
    await click(button('保存'));
    expect(argsOf(seen, 'message.error')).toEqual(['数据库错误: locked (***)']);
    expect(keyField().value).toBe('sk-abc');
  });
});

describe('model pickers', () => {
  it('a change is saved 700 ms after the last one, without the key, and joins the catalogue', async () => {
    const { backend } = await show({ list_providers: () => [relay('chat', { model: 'glm-4.7' })] });
    expect(modelField('chat').value).toBe('glm-4.7');
    await typeInto(keyField(), 'sk-never-silent');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
      await typeInto(modelField('chat'), 'my-mod');
      await pass(699);
      await typeInto(modelField('chat'), ' my-model ');
      await pass(699);
      // The second change restarted the pause: nothing is saved yet.
      expect(backend.argsOf('save_orvanta_config')).toEqual([]);
      await pass(1);
      await pass(0);
      expect(backend.argsOf('save_orvanta_config')).toEqual([
        {
          input: {
            endpoint: 'https://api.orvanta.ai/v1',
            chat_model: 'my-model',
            image_model: '',
            video_model: '',
            tts_model: '',
          },
        },
      ]);
      expect(storedCatalogues(backend).at(-1).chat).toEqual([...BUILTIN_MODELS.chat, 'my-model']);
      // A choice already listed is not listed twice.
      await typeInto(modelField('chat'), 'deepseek-v3.2');
      await pass(700);
      await pass(0);
      expect(backend.argsOf('save_orvanta_config')).toHaveLength(2);
      expect(storedCatalogues(backend).at(-1).chat).toEqual([...BUILTIN_MODELS.chat, 'my-model']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a silent save hands the providers as now stored to the shared list the other pickers read', async () => {
    let stored = '';
    await show({
      list_providers: () => [relay('chat', { model: stored })],
      save_orvanta_config: (args) => {
        stored = (args.input as { chat_model: string }).chat_model;
        return null;
      },
    });
    expect(useProviderStore.getState().providers.map((p) => p.model)).toEqual(['']);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await typeInto(modelField('chat'), 'glm-4.7');
      await act(() => vi.advanceTimersByTimeAsync(700));
    } finally {
      vi.useRealTimers();
    }
    await settle();
    expect(stored).toBe('glm-4.7');
    expect(useProviderStore.getState().providers.map((p) => p.model)).toEqual(['glm-4.7']);
  });

  it('the provider load starts no save', async () => {
    const { backend } = await show({ list_providers: () => [relay('chat', { model: 'glm-4.7' }), relay('tts', { model: 'glm-tts' })] });
    await settle(900);
    expect(backend.argsOf('save_orvanta_config')).toEqual([]);
  });

  it('a failing silent save shows its message', async () => {
    const { seen } = await show({ save_orvanta_config: () => Promise.reject({ code: 'INTERNAL', message: '保存失败了' }) });
    await typeInto(modelField('image'), 'img-x');
    await settle(800);
    expect(argsOf(seen, 'message.error')).toEqual(['保存失败了']);
  });
});

describe('test and fetch', () => {
  const configured = { list_providers: () => [relay('chat', { id: 7, model: '' })], reveal_provider_key: () => ' sk-stored ' };

  it('test with an empty field uses the stored key, the default endpoint and the fallback chat model', async () => {
    const { backend, seen } = await show({ ...configured, test_provider_config: () => null });
    await click(button('测试连接'));
    expect(backend.argsOf('reveal_provider_key')).toEqual([{ id: 7 }]);
    expect(backend.argsOf('test_provider_config')).toEqual([
      { endpoint: 'https://api.orvanta.ai/v1', model: 'deepseek-v3.2', apiKey: 'sk-stored', kind: 'chat' },
    ]);
    expect(argsOf(seen, 'message.success')).toEqual(['连接成功']);
    // The revealed key went to the test only.
    expect(keyField().value).toBe('');
  });

  it('a failing test reads "连接失败：" with the message, the key masked', async () => {
    const { seen } = await show({
      ...configured,
      test_provider_config: () => Promise.reject({ code: 'PROVIDER_CLIENT_ERROR', message: 'HTTP 401: bad key sk-stored' }),
    });
    await click(button('测试连接'));
    expect(argsOf(seen, 'message.error')).toEqual(['连接失败：HTTP 401: bad key ***']);
  });

  it.each([
    ['no relay provider', [], '请先填写 API Key 再测试', '请先填写 API Key 再拉取模型'],
    ['a key only on the image relay provider', [relay('image')], '请先填写 API Key 再测试', '请先填写 API Key 再拉取模型'],
  ])('%s: test and fetch warn about the missing key', async (_name, providers, testWarning, fetchWarning) => {
    const { backend, seen } = await show({ list_providers: () => providers, reveal_provider_key: () => 'sk-x' });
    await click(button('测试连接'));
    await click(button('拉取模型'));
    expect(argsOf(seen, 'message.warning')).toEqual([testWarning, fetchWarning]);
    expect(backend.argsOf('reveal_provider_key')).toEqual([]);
    expect(backend.argsOf('test_provider_config')).toEqual([]);
    expect(backend.argsOf('fetch_orvanta_models')).toEqual([]);
  });

  it('a failing reveal counts as no key', async () => {
    const { seen } = await show({ ...configured, reveal_provider_key: () => Promise.reject('gone') });
    await click(button('测试连接'));
    expect(argsOf(seen, 'message.warning')).toEqual(['请先填写 API Key 再测试']);
  });

  it('fetch counts every name of the answer, merges them into the catalogue and saves it', async () => {
    const answer = { chat: ['deepseek-v3.2', 'new-chat', 'new-chat'], image: [' img-1 '], video: [], tts: ['glm-tts'] };
    const { backend, seen } = await show({ fetch_orvanta_models: () => answer });
    await typeInto(keyField(), ' sk-typed ');
    await click(button('拉取模型'));
    expect(backend.argsOf('fetch_orvanta_models')).toEqual([{ apiKey: 'sk-typed', endpoint: RELAY_DEFAULT_ENDPOINT }]);
    expect(argsOf(seen, 'message.success')).toEqual(['已拉取 5 个模型并更新清单']);
    expect(storedCatalogues(backend)).toEqual([
      {
        chat: [...BUILTIN_MODELS.chat, 'new-chat'],
        image: [...BUILTIN_MODELS.image, 'img-1'],
        video: [...BUILTIN_MODELS.video],
        tts: [...BUILTIN_MODELS.tts],
      },
    ]);
  });

  it('fetch with a blank endpoint sends null; a failure reads "拉取失败："', async () => {
    const { backend, seen } = await show({
      fetch_orvanta_models: () => Promise.reject({ code: 'INTERNAL', message: '拉取模型 HTTP 401: ' }),
    });
    await typeInto(keyField(), 'sk-typed');
    await click(button('高级设置（API 端点）'));
    await typeInto(el.querySelector('#relay-endpoint') as HTMLInputElement, '   ');
    await click(button('拉取模型'));
    expect(backend.argsOf('fetch_orvanta_models')).toEqual([{ apiKey: 'sk-typed', endpoint: null }]);
    expect(argsOf(seen, 'message.error')).toEqual(['拉取失败：拉取模型 HTTP 401: ']);
  });
});

describe('seeing the stored key', () => {
  it('the link fills the field and shows it; an empty answer is a notice', async () => {
    let stored = '';
    const { seen } = await show({ list_providers: () => [relay('chat', { id: 3 })], reveal_provider_key: () => stored });
    await click(button('查看已存密钥'));
    expect(argsOf(seen, 'message.info')).toEqual(['尚未配置密钥']);
    expect(keyField().type).toBe('password');
    stored = 'sk-stored-9';
    await click(button('查看已存密钥'));
    expect(keyField().value).toBe('sk-stored-9');
    expect(keyField().type).toBe('text');
  });

  it('the eye button reveals an empty field once configured, else only toggles', async () => {
    const { backend } = await show({ list_providers: () => [relay('chat', { id: 3 })], reveal_provider_key: () => 'sk-stored-9' });
    const eye = el.querySelector('button[aria-label="显示密钥"]') as HTMLButtonElement;
    await click(eye);
    expect(keyField().value).toBe('sk-stored-9');
    expect(keyField().type).toBe('text');
    await click(el.querySelector('button[aria-label="隐藏密钥"]') as HTMLButtonElement);
    expect(keyField().type).toBe('password');
    // The field is not empty now: the eye only shows it.
    await click(el.querySelector('button[aria-label="显示密钥"]') as HTMLButtonElement);
    expect(keyField().type).toBe('text');
    expect(backend.argsOf('reveal_provider_key')).toHaveLength(1);
  });

  it('without a key owner the link does nothing', async () => {
    const { backend } = await show({ list_providers: () => [relay('tts', { id: 4 })] });
    await click(button('查看已存密钥'));
    await click(el.querySelector('button[aria-label="显示密钥"]') as HTMLButtonElement);
    expect(backend.argsOf('reveal_provider_key')).toEqual([]);
    expect(keyField().type).toBe('password');
  });
});

describe('narrator voice and style', () => {
  it('shows the stored voice and style; voices read with their gender', async () => {
    await show({
      get_config: (a) => (a.key === 'tts_narrator_voice' ? 'v-f' : a.key === 'tts_narrator_style' ? '沉稳播音腔' : NOT_FOUND()),
    });
    expect(el.textContent).toContain('温柔女声（女）');
    expect((el.querySelector('#narrator-style') as HTMLInputElement).value).toBe('沉稳播音腔');
  });

  it('without voices the picker asks to configure the voice model first', async () => {
    await show({ list_tts_voices: () => Promise.reject({ code: 'INTERNAL', message: 'x' }) });
    expect(el.textContent).toContain('请先配置并保存配音模型');
  });

  it('saving the speech model brings its voices to the narrator picker at once', async () => {
    let ttsModel = '';
    await show({
      list_tts_voices: () => (ttsModel ? [{ id: 'v-new', label: '新模型音色', gender: 'female' }] : Promise.reject({ code: 'INTERNAL', message: 'x' })),
      save_orvanta_config: (args) => {
        ttsModel = (args.input as { tts_model: string }).tts_model;
        return null;
      },
    });
    expect(el.textContent).toContain('请先配置并保存配音模型');
    await typeInto(modelField('tts'), 'glm-tts');
    await settle(900);
    expect(ttsModel).toBe('glm-tts');
    expect(el.textContent).toContain('选择旁白音色');
    expect(el.textContent).not.toContain('请先配置并保存配音模型');
  });

  it('clearing the voice stores an empty text; the style is stored trimmed when the field loses focus', async () => {
    const { backend } = await show({ get_config: (a) => (a.key === 'tts_narrator_voice' ? 'v-m' : NOT_FOUND()) });
    const clear = el.querySelector('.settings-voice .ant-select-clear') as HTMLElement;
    await act(async () => {
      clear.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      clear.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      clear.click();
    });
    await settle();
    const style = el.querySelector('#narrator-style') as HTMLInputElement;
    expect(style.maxLength).toBe(40);
    await typeInto(style, '  温柔絮语 ');
    await act(async () => {
      style.focus();
      style.blur();
    });
    await settle();
    expect(backend.argsOf('set_config')).toEqual([
      { key: 'tts_narrator_voice', value: '' },
      { key: 'tts_narrator_style', value: '温柔絮语' },
    ]);
    expect(style.value).toBe('温柔絮语');
  });
});
