// A picture of a list row, read through a read queue (lib/readQueue.ts) while the row is in view.
import { useEffect, useState } from 'react';
import type { ReadQueue } from './readQueue';

export type PictureState = { url: string } | { url: null; failed: boolean };

// The picture under `key`: kept by the queue or read through it; a new key (another picture) reads again, and
// leaving the view withdraws the request. A null key reads nothing.
export function usePicture(queue: ReadQueue, key: string | null, load: () => Promise<string>): PictureState {
  const [state, setState] = useState<PictureState>(() => {
    const have = key === null ? undefined : queue.kept(key);
    return have ? { url: have } : { url: null, failed: false };
  });
  useEffect(() => {
    if (key === null) return setState({ url: null, failed: false });
    const have = queue.kept(key);
    if (have) return setState({ url: have });
    setState({ url: null, failed: false });
    return queue.read(key, load, (url) => setState(url ? { url } : { url: null, failed: true }));
    // The loader belongs to the key: a new loader for the same key reads nothing new.
  }, [queue, key]);
  return state;
}
