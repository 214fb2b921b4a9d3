// The wrappers the shell itself calls (settings and works). They live apart from the other wrappers (index.ts),
// which the shell never imports: a module the shell imports sits in its script with every export some page
// uses, so only what the first screen needs may be reachable from the shell.
import { call } from './commands';
import type * as T from './types';

export const configApi = {
  getAll: () => call('get_all_config'),
  get: (key: string) => call('get_config', { key }),
  set: (key: string, value: string) => call('set_config', { key, value: String(value) }),
  delete: (key: string) => call('delete_config', { key }),
};

export const projectApi = {
  list: (search?: string) => call('list_projects', { search }),
  get: (id: number) => call('get_project', { id }),
  create: (input: T.ProjectInput) => call('create_project', { input }),
  update: (id: number, input: T.ProjectInput) => call('update_project', { id, input }),
  delete: (id: number) => call('delete_project', { id }),
  listDeleted: () => call('list_deleted_projects'),
  restore: (id: number) => call('restore_project', { id }),
  hardDelete: (id: number) => call('hard_delete_project', { id }),
  importCover: (projectId: number, srcPath: string) =>
    call('import_project_cover', { projectId, srcPath }),
  generateCover: (projectId: number, prompt?: string) =>
    call('generate_project_cover', { projectId, prompt }),
  readCover: (projectId: number) => call('read_project_cover', { projectId }),
  clearCover: (projectId: number) => call('clear_project_cover', { projectId }),
  importBgm: (projectId: number, srcPath: string) => call('import_project_bgm', { projectId, srcPath }),
  clearBgm: (projectId: number) => call('clear_project_bgm', { projectId }),
  setBgmVolume: (projectId: number, volume: number) =>
    call('set_project_bgm_volume', { projectId, volume }),
};
