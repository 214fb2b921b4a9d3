import { describe, expect, it } from 'vitest';
import type { ApiProvider, VoiceOption } from '../api/types';
import { pageTests, settle } from '../test/mount';
import { argsOf } from '../test/recordFeedback';
import { useProviderStore, useVoiceStore } from '../store/providers';
import { refreshProviders, useProviders, type ProvidersOptions } from './useProviders';
import { refreshVoiceCatalog, useVoiceCatalog } from './useVoiceCatalog';

const page = pageTests({
  reset: () => {
    useProviderStore.setState({ providers: [], loading: false, error: null });
    useVoiceStore.setState({ voices: [], loading: false, error: null });
  },
});

const provider = (id: number, model: string): ApiProvider => ({
  id,
  name: 'relay',
  endpoint: 'https://relay.example/v1',
  model,
  kind: 'chat',
  enabled: true,
  is_default: false,
  has_key: true,
  extra: '{}',
  created_at: '',
  updated_at: '',
});
const voice = (id: string, label: string): VoiceOption => ({ id, label, gender: 'female' }) as VoiceOption;

// Answers a command when the test says so: each call waits in `asks` for its answer.
function held<T>() {
  const asks: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  return { asks, answer: () => new Promise<T>((resolve, reject) => asks.push({ resolve, reject })) };
}
const answerNow = async (f: () => void) => {
  await settle();
  f();
  await settle();
};

// Pickers as the pages hold them: each shows the models (or voice labels) it reads, and what failed.
function ModelPicker({ name, options }: { name: string; options?: ProvidersOptions }) {
  const { providers, error } = useProviders(options);
  return <p data-name={name}>{error ? `error:${error.message}` : providers.map((p) => p.model).join(',')}</p>;
}
function VoicePicker({ name, report }: { name: string; report?: boolean }) {
  const { voices, error } = useVoiceCatalog({ report });
  return <p data-name={name}>{error ? `error:${error.message}` : voices.map((v) => v.label).join(',')}</p>;
}
const shown = (el: HTMLElement) => [...el.querySelectorAll('p')].map((p) => `${p.dataset.name}=${p.textContent}`);

describe('the shared provider list', () => {
  it('pickers mounted at once share one ask; a later picker reads the held list without asking', async () => {
    const list = held<ApiProvider[]>();
    const { el, backend } = await page.show(
      <>
        <ModelPicker name="panel" />
        <ModelPicker name="outline" />
      </>,
      { list_providers: list.answer },
    );
    expect(list.asks).toHaveLength(1);
    await answerNow(() => list.asks[0].resolve([provider(1, 'glm-4.7')]));
    expect(shown(el)).toEqual(['panel=glm-4.7', 'outline=glm-4.7']);

    await page.rerender(
      <>
        <ModelPicker name="panel" />
        <ModelPicker name="outline" />
        <ModelPicker name="storyboard" />
      </>,
    );
    await settle();
    expect(backend.argsOf('list_providers')).toHaveLength(1);
    expect(shown(el)).toContain('storyboard=glm-4.7');
  });

  it('a page that wants the list as stored now asks at its mount even when one is held', async () => {
    useProviderStore.setState({ providers: [provider(1, 'old')] });
    const { el, backend } = await page.show(<ModelPicker name="topic" options={{ fresh: true }} />, {
      list_providers: () => [provider(1, 'new')],
    });
    expect(backend.argsOf('list_providers')).toHaveLength(1);
    expect(shown(el)).toEqual(['topic=new']);
  });

  it('a refresh after a save reaches every mounted picker, and an older answer arriving late does not undo it', async () => {
    const list = held<ApiProvider[]>();
    const { el } = await page.show(<ModelPicker name="panel" />, { list_providers: list.answer });
    // The save happens while the mount's ask still runs: that ask may predate the save.
    let refreshed: ApiProvider[] = [];
    void refreshProviders().then((l) => (refreshed = l));
    await settle();
    expect(list.asks).toHaveLength(2);
    await answerNow(() => list.asks[1].resolve([provider(1, 'saved')]));
    await answerNow(() => list.asks[0].resolve([provider(1, 'before-save')]));
    expect(shown(el)).toEqual(['panel=saved']);
    expect(refreshed.map((p) => p.model)).toEqual(['saved']);
  });

  it('a failed ask is kept for the page to show, reported only when asked, and cleared by the next success', async () => {
    const fail = () => Promise.reject({ code: 'DATABASE_ERROR', message: '数据库错误: locked' });
    const silent = await page.show(<ModelPicker name="panel" />, { list_providers: fail });
    expect(shown(silent.el)).toEqual(['panel=error:数据库错误: locked']);
    expect(argsOf(silent.seen, 'message.error')).toEqual([]);

    const loud = await page.show(<ModelPicker name="settings" options={{ report: true }} />, { list_providers: fail });
    expect(argsOf(loud.seen, 'message.error')).toEqual(['数据库错误: locked']);

    loud.backend.calls.length = 0;
    const again = await page.show(<ModelPicker name="settings" />, { list_providers: () => [provider(2, 'ok')] });
    expect(shown(again.el)).toEqual(['settings=ok']);
  });
});

describe('the shared voice catalogue', () => {
  it('every mount asks (it follows the stored speech model); pickers mounted at once share the ask', async () => {
    const { el, backend } = await page.show(
      <>
        <VoicePicker name="bible" />
        <VoicePicker name="settings" />
      </>,
      { list_tts_voices: () => [voice('v1', '温柔女声')] },
    );
    expect(backend.argsOf('list_tts_voices')).toHaveLength(1);
    expect(shown(el)).toEqual(['bible=温柔女声', 'settings=温柔女声']);
    await page.show(<VoicePicker name="bible" />, { list_tts_voices: () => [voice('v2', '沉稳男声')] });
    expect(shown(document.body)).toEqual(['bible=沉稳男声']);
  });

  it('a refresh after a model save replaces the catalogue in every picker; an older answer arriving late does not', async () => {
    const list = held<VoiceOption[]>();
    const { el } = await page.show(<VoicePicker name="bible" />, { list_tts_voices: list.answer });
    void refreshVoiceCatalog();
    await settle();
    await answerNow(() => list.asks[1].resolve([voice('v2', '新音色')]));
    await answerNow(() => list.asks[0].resolve([voice('v1', '旧音色')]));
    expect(shown(el)).toEqual(['bible=新音色']);
  });

  it('a catalogue that cannot be read is empty and its failure kept; reported only when asked', async () => {
    useVoiceStore.setState({ voices: [voice('v1', '旧音色')] });
    const fail = () => Promise.reject({ code: 'NETWORK_ERROR', message: '配音服务不可用' });
    const silent = await page.show(<VoicePicker name="bible" />, { list_tts_voices: fail });
    expect(shown(silent.el)).toEqual(['bible=error:配音服务不可用']);
    expect(useVoiceStore.getState().voices).toEqual([]);
    expect(silent.seen).toEqual([]);

    const loud = await page.show(<VoicePicker name="inspector" report />, { list_tts_voices: fail });
    expect(argsOf(loud.seen, 'message.error')).toEqual(['配音服务不可用']);
  });
});
