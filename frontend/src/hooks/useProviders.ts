// The provider list the model pickers read: one ask however many pages want it at once, asked again after every
// save that changes providers (the newest ask's answer wins), its failure kept for the page to show.
import { useEffect } from 'react';
import { normalizeError, reportError, type ReportOptions } from '../api/errors';
import { providerApi } from '../api/providerApi';
import type { ApiProvider, AppErrorInfo } from '../api/types';
import { useProviderStore } from '../store/providers';
import { sharedAsk } from './sharedAsk';

const list = sharedAsk(() => providerApi.list(), {
  start: () => useProviderStore.setState({ loading: true }),
  done: (providers) => useProviderStore.setState({ providers, loading: false, error: null }),
  failed: (e) => useProviderStore.setState({ loading: false, error: normalizeError(e) }),
});

// Asks for the list again (after a save that changed providers: an ask already running may predate it) and
// hands it to every picker; answers the list as now stored.
export const refreshProviders = list.refresh;

export interface ProvidersOptions {
  // Ask at every mount, not only when no list is held (a page that must show the list as stored now).
  fresh?: boolean;
  // How a failure of the mount's ask is reported: silent by default (the page reads `error`).
  report?: boolean | ReportOptions;
}

export interface Providers {
  providers: ApiProvider[];
  loading: boolean;
  error: AppErrorInfo | null;
  reload: () => Promise<ApiProvider[]>;
}

export function useProviders(options: ProvidersOptions = {}): Providers {
  const providers = useProviderStore((s) => s.providers);
  const loading = useProviderStore((s) => s.loading);
  const error = useProviderStore((s) => s.error);
  const { fresh = false, report = false } = options;
  useEffect(() => {
    if (!fresh && useProviderStore.getState().providers.length > 0) return;
    let live = true;
    list.load().catch((e: unknown) => {
      if (live && report !== false) reportError(e, report === true ? {} : report);
    });
    return () => {
      live = false;
    };
    // One ask per mount: later option changes do not ask again.
  }, []);
  return { providers, loading, error, reload: refreshProviders };
}
