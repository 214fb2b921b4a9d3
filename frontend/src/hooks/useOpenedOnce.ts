import { useRef } from 'react';

// True from the first time `open` is true on: a dialog, drawer or preview is drawn only once it is first opened
// (a list of cards each with a few of them draws none), and is kept for its closing and later openings.
export function useOpenedOnce(open: boolean): boolean {
  const opened = useRef(false);
  if (open) opened.current = true;
  return opened.current;
}
