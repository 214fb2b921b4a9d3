// The provider wrappers, apart from index.ts so that onboarding (a first-screen page) carries only these.
import { call } from './commands';
import type * as T from './types';

const nullIfEmpty = (v: string | undefined | null): string | null => (v ? v : null);

export const providerApi = {
  list: () => call('list_providers'),
  get: (id: number) => call('get_provider', { id }),
  create: (input: T.ApiProviderInput) => call('create_provider', { input }),
  update: (id: number, input: T.ApiProviderInput) => call('update_provider', { id, input }),
  setKey: (id: number, key: string) => call('set_provider_key', { id, key }),
  revealKey: (id: number) => call('reveal_provider_key', { id }),
  setDefault: (id: number) => call('set_default_provider', { id }),
  setActive: (id: number) => call('set_active_provider', { id }),
  delete: (id: number) => call('delete_provider', { id }),
  exportConfig: (id: number, passphrase?: string) =>
    call('export_provider_config', { id, passphrase: nullIfEmpty(passphrase) }),
  importConfig: (share: string, passphrase?: string) =>
    call('import_provider_config', { share, passphrase: nullIfEmpty(passphrase) }),
  previewShare: (share: string) => call('preview_provider_share', { share }),
  testShare: (share: string, endpoint: string, model: string, protocol: string) =>
    call('test_provider_share', { share, endpoint, model, protocol }),
  importShare: (share: string, name: string, endpoint: string, model: string, protocol: string) =>
    call('import_provider_share', { share, name, endpoint, model, protocol }),
  testConnection: (id: number) => call('test_provider_connection', { id }),
  testConfig: (endpoint: string, model: string, apiKey: string, kind: string) =>
    call('test_provider_config', { endpoint, model, apiKey, kind }),
  saveOrvantaConfig: (input: T.OrvantaConfigInput) => call('save_orvanta_config', { input }),
  fetchOrvantaModels: (apiKey: string, endpoint?: string | null) =>
    call('fetch_orvanta_models', { apiKey, endpoint: nullIfEmpty(endpoint) }),
};
