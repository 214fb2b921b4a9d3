// The provider list every model picker reads, and the voice catalogue every voice picker reads: filled by
// hooks/useProviders and hooks/useVoiceCatalog, shared by every page mounted at once.
import { create } from 'zustand';
import type { ApiProvider, AppErrorInfo, VoiceOption } from '../api/types';

interface ProviderStore {
  providers: ApiProvider[];
  // True while an ask for the list runs.
  loading: boolean;
  // The newest ask's failure; null after a success.
  error: AppErrorInfo | null;
  setProviders: (p: ApiProvider[]) => void;
}
export const useProviderStore = /* @__PURE__ */ create<ProviderStore>((set) => ({
  providers: [],
  loading: false,
  error: null,
  setProviders: (providers) => set({ providers }),
}));

// Among the providers of a kind (all when no kind): the default, else the first enabled, else the first.
export function pickProvider(providers: ApiProvider[], kind?: string): ApiProvider | undefined {
  const list = kind ? providers.filter((p) => p.kind === kind) : providers;
  return list.find((p) => p.is_default) ?? list.find((p) => p.enabled) ?? list[0];
}

interface VoiceStore {
  voices: VoiceOption[];
  loading: boolean;
  error: AppErrorInfo | null;
}
export const useVoiceStore = /* @__PURE__ */ create<VoiceStore>(() => ({ voices: [], loading: false, error: null }));
