// Copies a stored media file (a shot's picture, clip or voice-over) to where the user picks.
import { dialogApi, mediaApi, reportError } from '../api';
import { message } from './feedback';

export type ShotMedia = 'image' | 'video' | 'audio';

const MEDIA_SUFFIX: Record<ShotMedia, string> = { image: '_出图', video: '_视频', audio: '_配音' };

// The proposed file name (without extension) of a shot's media file.
export function shotMediaName(shotId: number, media: ShotMedia): string {
  return `分镜${shotId}${MEDIA_SUFFIX[media]}`;
}

// The extension of the stored file's own name, or "" when it has none.
export function fileExtension(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1) : '';
}

// Asks where to save `relPath` (relative to the data folder) as "{name}.{extension}" and copies it there.
// Resolves once done, cancelled or reported.
export async function exportMediaFile(relPath: string | null | undefined, name: string): Promise<void> {
  if (!relPath) {
    message().info('还没有可导出的文件');
    return;
  }
  const ext = fileExtension(relPath);
  try {
    const dest = await dialogApi.save({
      defaultPath: ext ? `${name}.${ext}` : name,
      filters: ext ? [{ name: ext.toUpperCase(), extensions: [ext] }] : undefined,
    });
    if (!dest) return;
    await mediaApi.exportMediaFile(relPath, dest);
    message().success('已导出');
  } catch (e) {
    reportError(e, { dialogs: false });
  }
}
