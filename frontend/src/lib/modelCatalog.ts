// The model catalogue every model picker offers: the built-in names first, then those fetched from the relay or
// typed by the user, kept in app_config under "orvanta_model_catalog" as {"chat": [...], "image": [...], ...}.
import { configApi } from '../api';
import type { OrvantaModels } from '../api/types';

export const MODEL_KINDS = ['chat', 'image', 'video', 'tts'] as const;
export type ModelKind = (typeof MODEL_KINDS)[number];
export type ModelCatalog = OrvantaModels;

export const MODEL_CATALOG_KEY = 'orvanta_model_catalog';

export const BUILTIN_MODELS: Readonly<ModelCatalog> = Object.freeze({
  chat: ['deepseek-v3.2', 'claude-opus-4-8', 'gpt-5.1', 'gpt-5.4', 'kimi-k2.6', 'glm-4.7'],
  image: ['gpt-image-2', 'glm-image', 'gemini-3-pro-image-preview'],
  video: ['doubao-seedance-2.0', 'bytedance-seedance-2.0-fast'],
  tts: ['glm-tts'],
});

export function emptyCatalog(): ModelCatalog {
  return { chat: [], image: [], video: [], tts: [] };
}

// The names of one kind in a catalogue read from outside: anything but a list counts as none.
function namesOf(c: unknown, kind: ModelKind): unknown[] {
  if (typeof c !== 'object' || c === null || !Object.hasOwn(c, kind)) return [];
  const list = (c as Record<string, unknown>)[kind];
  return Array.isArray(list) ? list : [];
}

// Per kind: the base's names, then each other catalogue's, trimmed, blanks and repeats dropped (exact,
// case-sensitive); the first occurrence keeps its place. A missing kind is an empty list.
export function mergeCatalogs(base: unknown, ...others: unknown[]): ModelCatalog {
  const out = emptyCatalog();
  for (const kind of MODEL_KINDS) {
    const seen = new Set<string>();
    for (const c of [base, ...others]) {
      for (const name of namesOf(c, kind)) {
        if (typeof name !== 'string') continue;
        const t = name.trim();
        if (!t || seen.has(t)) continue;
        seen.add(t);
        out[kind].push(t);
      }
    }
  }
  return out;
}

// The stored catalogue behind the built-in names. A missing value, a failed call or a value that is not a JSON
// object counts as empty.
export async function loadModelCatalog(): Promise<ModelCatalog> {
  let stored: unknown = {};
  try {
    const text = await configApi.get(MODEL_CATALOG_KEY);
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) stored = parsed;
  } catch {
    // counts as empty
  }
  return mergeCatalogs(BUILTIN_MODELS, stored);
}

export function saveModelCatalog(catalog: ModelCatalog): Promise<null> {
  return configApi.set(MODEL_CATALOG_KEY, JSON.stringify(catalog));
}

// A model picker's options: the default provider's model, then the catalogue's names of the kind.
export function modelOptions(catalog: ModelCatalog, kind: ModelKind, defaultModel?: string | null): string[] {
  return mergeCatalogs({ [kind]: defaultModel ? [defaultModel] : [] }, catalog)[kind];
}

// All names of an answer, repeats included.
export function countModels(models: ModelCatalog): number {
  return MODEL_KINDS.reduce((n, kind) => n + namesOf(models, kind).length, 0);
}
