// What a close request of the window does, by the stored preference.
import type { CloseBehavior } from '../store/prefs';

export interface CloseActions {
  hide: () => Promise<unknown>;
  exit: () => Promise<unknown>;
  ask: () => void;
}

export function onCloseRequested(behavior: CloseBehavior, actions: CloseActions): void {
  if (behavior === 'minimize') actions.hide().catch(() => {});
  else if (behavior === 'exit') actions.exit().catch(() => {});
  else actions.ask();
}

// The dialog's two choices; a ticked box remembers the choice first.
export function chooseClose(
  choice: 'minimize' | 'exit',
  remember: boolean,
  setCloseBehavior: (b: CloseBehavior) => void,
  actions: Pick<CloseActions, 'hide' | 'exit'>,
): void {
  if (remember) setCloseBehavior(choice);
  if (choice === 'minimize') actions.hide().catch(() => {});
  else actions.exit().catch(() => {});
}
