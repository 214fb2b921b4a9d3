import { useCallback, useEffect, useRef, useState } from 'react';

interface Store<S> {
  getState: () => S;
  subscribe: (listener: () => void) => () => void;
}

// A value of a store that changes many times a second (a streamed text): the component renders it at most once
// per frame instead of once per change. `flush` renders the current value at once, for a change the component
// made itself (typing into a field bound to the value must not wait for the next frame).
export function useFrameSelector<S, T>(store: Store<S>, select: (s: S) => T): [T, () => void] {
  const selectRef = useRef(select);
  selectRef.current = select;
  const [value, setValue] = useState(() => select(store.getState()));
  const frame = useRef(0);

  const flush = useCallback(() => {
    if (frame.current) cancelAnimationFrame(frame.current);
    frame.current = 0;
    setValue(selectRef.current(store.getState()));
  }, [store]);

  useEffect(() => {
    const schedule = () => {
      if (!frame.current) frame.current = requestAnimationFrame(flush);
    };
    const stop = store.subscribe(schedule);
    // A change between the first render and the subscription.
    flush();
    return () => {
      stop();
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [store, flush]);

  return [value, flush];
}
