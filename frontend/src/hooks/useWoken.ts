// Overlays of a control (its tooltip, its question, its pop-over) drawn from the first time the control is pointed
// at, focused or clicked. Each is a handful of the component library's components, drawn twice as it settles, and
// a screen of cards held dozens of them that nobody had pointed at. Until then the control is drawn alone, with
// `wakers(onClick, { hover })` as its handlers (a click also runs `onClick`, for an overlay a click opens). The
// control is drawn anew once woken: it takes the focus back when it had it (`autoFocus`). An overlay a click opens
// wakes on the click alone: drawn anew when pointed at, the control could take a press and a release as two
// elements, and the click would be lost.
import { useState } from 'react';

export type Woken = 'hover' | 'focus' | 'click';

export function useWoken() {
  const [woken, setWoken] = useState<Woken | null>(null);
  const wakers = (onClick?: () => void, { hover = true }: { hover?: boolean } = {}) => ({
    onMouseEnter: hover ? () => setWoken((w) => w ?? 'hover') : undefined,
    onFocus: hover ? () => setWoken((w) => w ?? 'focus') : undefined,
    onClick: () => {
      setWoken('click');
      onClick?.();
    },
  });
  return { woken, wakers };
}
