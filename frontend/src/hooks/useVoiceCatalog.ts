// The voice catalogue the voice pickers read. It follows the stored speech model, so every mount asks for it
// (pages mounted at once share one ask) and a save of the models asks again; a catalogue that cannot be read is
// empty, its failure kept for the page to show.
import { useEffect } from 'react';
import { normalizeError, reportError, type ReportOptions } from '../api/errors';
import { aiApi } from '../api';
import type { AppErrorInfo, VoiceOption } from '../api/types';
import { useVoiceStore } from '../store/providers';
import { sharedAsk } from './sharedAsk';

const catalogue = sharedAsk(() => aiApi.listTtsVoices(), {
  start: () => useVoiceStore.setState({ loading: true }),
  done: (voices) => useVoiceStore.setState({ voices, loading: false, error: null }),
  failed: (e) => useVoiceStore.setState({ voices: [], loading: false, error: normalizeError(e) }),
});

// Asks for the catalogue again and hands it to every voice picker; answers it.
export const refreshVoiceCatalog = catalogue.refresh;

export interface VoiceCatalog {
  voices: VoiceOption[];
  loading: boolean;
  error: AppErrorInfo | null;
  reload: () => Promise<VoiceOption[]>;
}

// `report`: how a failure of the mount's ask is reported (silent by default: the page reads `error`).
export function useVoiceCatalog(options: { report?: boolean | ReportOptions } = {}): VoiceCatalog {
  const voices = useVoiceStore((s) => s.voices);
  const loading = useVoiceStore((s) => s.loading);
  const error = useVoiceStore((s) => s.error);
  const { report = false } = options;
  useEffect(() => {
    let live = true;
    catalogue.load().catch((e: unknown) => {
      if (live && report !== false) reportError(e, report === true ? {} : report);
    });
    return () => {
      live = false;
    };
    // One ask per mount.
  }, []);
  return { voices, loading, error, reload: refreshVoiceCatalog };
}
