// A list every page reads from one store: callers while an ask runs share it, a new ask (after a save) makes
// the answers of older ones stale, and only the newest ask's answer or failure reaches the store.
export interface SharedAsk<T> {
  // A new ask; answers its own result whatever the store keeps.
  refresh: () => Promise<T>;
  // The running ask, else a new one.
  load: () => Promise<T>;
}

export function sharedAsk<T>(
  fetch: () => Promise<T>,
  store: { start: () => void; done: (value: T) => void; failed: (error: unknown) => void },
): SharedAsk<T> {
  let asks = 0;
  let running: Promise<T> | null = null;
  const refresh = () => {
    const mine = ++asks;
    store.start();
    const answer = fetch().then(
      (value) => {
        if (mine === asks) store.done(value);
        return value;
      },
      (e: unknown) => {
        if (mine === asks) store.failed(e);
        throw e;
      },
    );
    running = answer;
    const over = () => {
      if (running === answer) running = null;
    };
    answer.then(over, over);
    return answer;
  };
  return { refresh, load: () => running ?? refresh() };
}
