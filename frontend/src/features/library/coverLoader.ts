// Cover pictures of the cards, read a few at a time: a library of thousands of works reads only the covers of
// the cards shown, at most MAX_IN_FLIGHT at once, and a card scrolled away before its turn costs nothing. Read
// covers are kept for the cards that come back into view (newest first, at most KEEP of them).
import { projectApi } from '../../api/coreApi';

const MAX_IN_FLIGHT = 4;
const KEEP = 120;

let inFlight = 0;
const waiting: (() => void)[] = [];
const kept = new Map<string, string>();

function next(): void {
  while (inFlight < MAX_IN_FLIGHT && waiting.length) waiting.shift()!();
}

export function keptCover(id: number, coverPath: string): string | undefined {
  return kept.get(`${id}\n${coverPath}`);
}

// Reads a work's cover as a data URL. The returned function withdraws the request: one still waiting is never
// sent, and the answer of one already sent is not handed over.
export function readCover(
  id: number,
  coverPath: string,
  done: (url: string | null) => void,
  read: (id: number) => Promise<string> = projectApi.readCover,
): () => void {
  const key = `${id}\n${coverPath}`;
  let live = true;
  const start = () => {
    inFlight += 1;
    read(id)
      .then(
        (url) => {
          kept.delete(key);
          kept.set(key, url);
          if (kept.size > KEEP) kept.delete(kept.keys().next().value!);
          if (live) done(url);
        },
        () => live && done(null),
      )
      .finally(() => {
        inFlight -= 1;
        next();
      });
  };
  waiting.push(start);
  next();
  return () => {
    live = false;
    const i = waiting.indexOf(start);
    if (i >= 0) waiting.splice(i, 1);
  };
}
