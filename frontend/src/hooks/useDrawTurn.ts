// Turns for drawing heavy cards. A screenful of shot cards (each with a dozen selects, two growing text areas and
// its media panels) drawn in one go holds the page for hundreds of milliseconds; in turns, the first card of a
// frame is drawn at once and each further card waits for a frame of its own, so every task stays short.
import { useEffect, useState } from 'react';

const waiting: Array<() => void> = [];
// A card was drawn since the last frame began.
let taken = false;
let frame = 0;

const nextFrame = (fn: () => void) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : (setTimeout(fn, 16) as unknown as number);

function tick() {
  frame = 0;
  taken = false;
  const grant = waiting.shift();
  if (!grant) return;
  taken = true;
  grant();
  frame = nextFrame(tick);
}

function ensureFrame() {
  if (!frame) frame = nextFrame(tick);
}

// True until the card's turn has come.
export function useDrawTurn(): boolean {
  const [drawn, setDrawn] = useState(() => {
    if (taken || waiting.length > 0) return false;
    taken = true;
    ensureFrame();
    return true;
  });
  useEffect(() => {
    if (drawn) return;
    const grant = () => setDrawn(true);
    waiting.push(grant);
    ensureFrame();
    return () => {
      const i = waiting.indexOf(grant);
      if (i >= 0) waiting.splice(i, 1);
    };
  }, [drawn]);
  return !drawn;
}
