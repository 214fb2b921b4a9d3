// Pictures read a few at a time: a long list reads only what its shown rows ask for, at most `maxInFlight` at
// once, and a row scrolled away before its turn costs nothing. Read answers are kept for rows that come back into
// view (newest first, at most `keep` of them).
export interface ReadQueue {
  // The kept answer of a key, if any.
  kept: (key: string) => string | undefined;
  // Queues `load` under `key`; `done` gets its answer, or null when it failed. The returned function withdraws
  // the request: one still waiting is never sent, and the answer of one already sent is not handed over.
  read: (key: string, load: () => Promise<string>, done: (url: string | null) => void) => () => void;
  // Requests sent and not yet answered.
  inFlight: () => number;
}

export function createReadQueue({ maxInFlight, keep }: { maxInFlight: number; keep: number }): ReadQueue {
  let inFlight = 0;
  const waiting: (() => void)[] = [];
  const kept = new Map<string, string>();

  const next = () => {
    while (inFlight < maxInFlight && waiting.length) waiting.shift()!();
  };

  const read: ReadQueue['read'] = (key, load, done) => {
    let live = true;
    const start = () => {
      inFlight += 1;
      let answer: Promise<string>;
      try {
        answer = load();
      } catch (e) {
        answer = Promise.reject(e);
      }
      answer
        .then(
          (url) => {
            kept.delete(key);
            kept.set(key, url);
            if (kept.size > keep) kept.delete(kept.keys().next().value!);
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
  };

  return { kept: (key) => kept.get(key), read, inFlight: () => inFlight };
}
