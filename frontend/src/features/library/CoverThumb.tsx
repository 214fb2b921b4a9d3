// A card's small cover: the stored picture, else (also when it cannot be read) the work's gradient. Loaded after
// the shelf has painted, and only when some listed work has a cover.
import { useEffect, useState } from 'react';
import { keptCover, readCover } from './coverLoader';
import { CoverPlaceholder } from './WorkGrid';

export function ProjectCoverThumb({ id, coverPath }: { id: number; coverPath: string }) {
  const [url, setUrl] = useState(() => keptCover(id, coverPath) ?? null);
  useEffect(() => {
    const have = keptCover(id, coverPath);
    if (have) return setUrl(have);
    setUrl(null);
    // Withdrawn when the card leaves the view or its cover changes: a late answer is dropped.
    return readCover(id, coverPath, setUrl);
  }, [id, coverPath]);
  // A stored file that is no picture the page can show falls back to the gradient too.
  return url ? (
    <img className="cover-thumb" src={url} alt="" draggable={false} onError={() => setUrl(null)} />
  ) : (
    <CoverPlaceholder id={id} className="cover-thumb" />
  );
}
