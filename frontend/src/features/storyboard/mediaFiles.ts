// Stored media files as the page shows them: players load the file's URL (served with byte ranges), pictures
// are read as data URLs a few at a time.
import { useEffect, useState } from 'react';
import { mediaSrc, storyboardApi } from '../../api';
import { createReadQueue } from '../../lib/readQueue';

// The URL of a stored file for a player, or null while it is worked out (and when there is no file or it
// cannot be).
export function useMediaUrl(relPath: string | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!relPath) return;
    let live = true;
    mediaSrc(relPath).then(
      (u) => live && setUrl(u),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [relPath]);
  return url;
}

// Shot pictures shown in lists: at most four reads at once, the last 60 kept.
export const shotImages = createReadQueue({ maxInFlight: 4, keep: 60 });

// `version` tells apart pictures stored again under the same path (the shot's time of change, where a view
// shows that).
export const shotImageKey = (shotId: number, imagePath: string, version: string) => `${shotId}\n${imagePath}\n${version}`;

export function keptShotImage(shotId: number, imagePath: string, version = ''): string | undefined {
  return shotImages.kept(shotImageKey(shotId, imagePath, version));
}

// Reads a shot's picture; the returned function withdraws the request (see readQueue.ts).
export function readShotImage(shotId: number, imagePath: string, done: (url: string | null) => void, version = ''): () => void {
  return shotImages.read(shotImageKey(shotId, imagePath, version), () => storyboardApi.readShotImage(shotId), done);
}
