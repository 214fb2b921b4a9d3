// The shell's services only pages loaded later use: file dialogs, the opener, paths and the URL of a stored file.
// Apart from client.ts, which the shell imports: what pages use of a shell module sits in the shell's script.
import { convertFileSrc, service } from './client';

type Args = Record<string, unknown>;

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const dialogApi = {
  open: (options: OpenDialogOptions = {}) =>
    service<string | string[] | null>('dialog', 'open', options as Args),
  save: (options: SaveDialogOptions = {}) => service<string | null>('dialog', 'save', options as Args),
  message: (message: string, options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}) =>
    service<null>('dialog', 'message', { message, ...options }),
};

export function openUrl(url: string, program?: string): Promise<null> {
  return service<null>('opener', 'openUrl', { url, with: program });
}

export function revealItemInDir(path: string): Promise<null> {
  return service<null>('opener', 'revealItemInDir', { path });
}

export const pathApi = {
  appDataDir: () => service<string>('path', 'appDataDir'),
  join: (...parts: string[]) => service<string>('path', 'join', { parts }),
};

// The URL of a stored file: data folder + relative path, converted for the page.
export async function mediaSrc(relPath: string): Promise<string> {
  const base = await pathApi.appDataDir();
  const abs = await pathApi.join(base, relPath);
  return convertFileSrc(abs);
}
