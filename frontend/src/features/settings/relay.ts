// The relay settings as the settings page reads them from the provider list, and what a save sends.
import type { ApiProvider, OrvantaConfigInput } from '../../api/types';
import { MODEL_KINDS, type ModelCatalog, type ModelKind } from '../../lib/modelCatalog';

// Where the relay answers when the user names no endpoint; the back end saves the same default.
export const RELAY_DEFAULT_ENDPOINT = 'https://api.orvanta.ai/v1';
// Test and fetch without a chosen chat model use this one.
export const FALLBACK_CHAT_MODEL = 'deepseek-v3.2';
// A provider belongs to the relay when its endpoint names it.
const RELAY_WORD = 'orvanta';
// The names a save gives the relay's rows, one per kind: the rows are found by them whatever their endpoint.
export const RELAY_NAMES: Record<ModelKind, string> = {
  chat: 'TessalyAIVelmora',
  image: 'TessalyAIVelmora 生图',
  video: 'TessalyAIVelmora 视频',
  tts: 'TessalyAIVelmora 配音',
};

export const KIND_NAMES: Record<ModelKind, string> = { chat: '聊天', image: '生图', video: '视频', tts: '配音' };

export type RelayModels = Record<ModelKind, string>;

export interface RelayState {
  models: RelayModels;
  keyConfigured: boolean;
  endpoint: string;
  // The provider whose stored key "查看已存密钥" and a test without a typed key use: the chat relay provider.
  keyOwner: number | null;
}

export function isRelayProvider(p: ApiProvider): boolean {
  return p.endpoint.toLowerCase().includes(RELAY_WORD);
}

// Per kind, the row the back end's save updates: the first of that kind bearing the relay's name for it, else
// the first whose endpoint names the relay, in the list's order.
export function relayProviders(list: readonly ApiProvider[]): Partial<Record<ModelKind, ApiProvider>> {
  const out: Partial<Record<ModelKind, ApiProvider>> = {};
  for (const kind of MODEL_KINDS) {
    const p =
      list.find((x) => x.kind === kind && x.name === RELAY_NAMES[kind]) ?? list.find((x) => x.kind === kind && isRelayProvider(x));
    if (p) out[kind] = p;
  }
  return out;
}

// An endpoint the relay can be reached at: "http://" or "https://", then a host. Blank means the default.
export function endpointProblem(endpoint: string): string | null {
  const ep = endpoint.trim();
  if (!ep) return null;
  const ok = /^https?:\/\/[^\s/?#]+[^\s]*$/i.test(ep);
  return ok ? null : ENDPOINT_PROBLEM;
}
export const ENDPOINT_PROBLEM = 'API 端点必须是以 http:// 或 https:// 开头的网址';

export function relayState(list: readonly ApiProvider[]): RelayState {
  const relay = relayProviders(list);
  const models = {} as RelayModels;
  for (const kind of MODEL_KINDS) models[kind] = relay[kind]?.model ?? '';
  return {
    models,
    keyConfigured: MODEL_KINDS.some((kind) => relay[kind]?.has_key === true),
    endpoint: relay.chat?.endpoint ?? RELAY_DEFAULT_ENDPOINT,
    keyOwner: relay.chat?.id ?? null,
  };
}

// A silent save (a model change) never sends a key; a blank key or endpoint is left out, which keeps the stored
// key and takes the default endpoint.
export function relaySaveInput(models: RelayModels, endpoint: string, typedKey: string, silent: boolean): OrvantaConfigInput {
  const input: OrvantaConfigInput = {};
  const key = typedKey.trim();
  if (!silent && key) input.api_key = key;
  const ep = endpoint.trim();
  if (ep) input.endpoint = ep;
  input.chat_model = models.chat.trim();
  input.image_model = models.image.trim();
  input.video_model = models.video.trim();
  input.tts_model = models.tts.trim();
  return input;
}

// The chosen models as one-element lists, to join the catalogue.
export function chosenModels(models: RelayModels): ModelCatalog {
  return {
    chat: [models.chat],
    image: [models.image],
    video: [models.video],
    tts: [models.tts],
  };
}

// A message shown to the user never repeats the key it was about, even when a peer echoed it back.
export function withoutKey(text: string, key: string): string {
  const k = key.trim();
  return k ? text.split(k).join('***') : text;
}

// "{n} B", "{n} KB", "{n} MB" with one decimal above bytes.
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}
