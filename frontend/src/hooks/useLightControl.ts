import { useState } from 'react';

// How a light display (a control shown as plain text until used) became the library's control: clicked (drawn
// opened), reached with the keyboard (focused), or pointed at (drawn as it is, for its hover parts).
export type Live = 'open' | 'focus' | 'hover' | null;

// The state of a light display and the handlers that make it live. `hover` also makes it live when the pointer
// enters it; a press still draws it opened (a control drawn for the hover is drawn again, opened).
export function useLightControl({ hover = false }: { hover?: boolean } = {}) {
  const [live, setLive] = useState<Live>(null);
  const light = (disabled = false) => ({
    tabIndex: disabled ? -1 : 0,
    onMouseDown: (e: { button: number; preventDefault: () => void }) => {
      if (disabled || e.button !== 0) return;
      e.preventDefault();
      // After this press has gone through the page: a select drawn during it would take the press for one outside
      // itself, and close at once.
      setTimeout(() => setLive('open'));
    },
    onFocus: () => !disabled && setLive((l) => l ?? 'focus'),
    ...(hover && !disabled ? { onPointerEnter: () => setLive((l) => l ?? 'hover') } : {}),
  });
  return { live, light };
}
