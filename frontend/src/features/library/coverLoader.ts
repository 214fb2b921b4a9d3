// Cover pictures of the cards, read a few at a time: a library of thousands of works reads only the covers of
// the cards shown, at most four at once. Read covers are kept for the cards that come back into view.
import { projectApi } from '../../api/coreApi';
import { createReadQueue } from '../../lib/readQueue';

const covers = createReadQueue({ maxInFlight: 4, keep: 120 });

const coverKey = (id: number, coverPath: string) => `${id}\n${coverPath}`;

export function keptCover(id: number, coverPath: string): string | undefined {
  return covers.kept(coverKey(id, coverPath));
}

// Reads a work's cover as a data URL. The returned function withdraws the request: one still waiting is never
// sent, and the answer of one already sent is not handed over.
export function readCover(
  id: number,
  coverPath: string,
  done: (url: string | null) => void,
  read: (id: number) => Promise<string> = projectApi.readCover,
): () => void {
  return covers.read(coverKey(id, coverPath), () => read(id), done);
}
