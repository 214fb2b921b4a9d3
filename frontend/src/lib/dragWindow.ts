// The window has no title bar of its own: pressing the primary button alone on the empty parts of a page's
// header starts moving the window. Controls in the header stay controls.
import type { MouseEvent } from 'react';
import { appWindow } from '../api/client';

export function dragWindow(e: MouseEvent): void {
  if (e.buttons === 1 && !(e.target as Element).closest('button, input, textarea, a, [role="button"]')) {
    appWindow.startDragging().catch(() => {});
  }
}
