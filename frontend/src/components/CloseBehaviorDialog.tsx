import { useState } from 'react';
import { appWindow, processApi } from '../api/client';
import { useEvent } from '../hooks/useEvent';
import { chooseClose, onCloseRequested } from '../lib/closeBehavior';
import { useKit } from '../lib/kit';
import { usePrefsStore } from '../store/prefs';

const actions = {
  hide: () => appWindow.hide(),
  // The program ends once the saves the pages owe are in (asked for only when a page owes some).
  exit: () => import('../lib/pendingSaves').then((m) => m.exitAfterSaves(() => processApi.exit(0))),
};

export function CloseBehaviorDialog() {
  const [open, setOpen] = useState(false);
  // The dialog comes with the component library, loaded the first time it is asked for.
  const [asked, setAsked] = useState(false);
  const [remember, setRemember] = useState(false);
  const setCloseBehavior = usePrefsStore((s) => s.setCloseBehavior);
  const kit = useKit(asked);

  // The tray's 退出: the program ends as an exit from the window does, after the saves.
  useEvent('quit-requested', () => {
    actions.exit().catch(() => {});
  });

  useEvent('close-requested', () => {
    onCloseRequested(usePrefsStore.getState().closeBehavior, {
      ...actions,
      ask: () => {
        setRemember(false);
        setAsked(true);
        setOpen(true);
      },
    });
  });

  const choose = (choice: 'minimize' | 'exit') => {
    setOpen(false);
    chooseClose(choice, remember, setCloseBehavior, actions);
  };

  if (!kit) return null;
  const Dialog = kit.CloseDialog;
  return (
    <Dialog open={open} remember={remember} onRemember={setRemember} onCancel={() => setOpen(false)} onChoose={choose} />
  );
}
