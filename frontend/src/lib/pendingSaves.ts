// Saves a page still owes the back end, for the paths that end the page or the program: an exit waits for
// them (a few seconds at most, then asks), and a reload, closing the page or hiding it writes them at once
// without waiting (the editor also keeps them where the next start finds them). Loaded with the writing page,
// or by an exit: the first screen does not carry it.
import { modal } from './feedback';
export interface PendingSaves {
  // Saves now and waits; false when a save failed.
  flush: () => Promise<boolean>;
  // The page may go away: save without waiting.
  hide: () => void;
}

const owners = new Set<PendingSaves>();
let listening = false;

function hideAll(): void {
  for (const o of [...owners]) o.hide();
}

function listen(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  window.addEventListener('pagehide', hideAll);
  window.addEventListener('beforeunload', hideAll);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') hideAll();
  });
}

export function registerPendingSaves(o: PendingSaves): () => void {
  listen();
  owners.add(o);
  return () => owners.delete(o);
}

export const EXIT_SAVE_WAIT_MS = 4000;

// Every owner's flush, waited for at most `ms`: true when all of them stored their edits in time.
export async function flushPendingSaves(ms = EXIT_SAVE_WAIT_MS): Promise<boolean> {
  if (owners.size === 0) return true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => resolve(false), ms);
  });
  const all = Promise.all([...owners].map((o) => o.flush().catch(() => false))).then((r) => r.every(Boolean));
  try {
    return await Promise.race([all, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Asked when the saves a page owes did not get through before an exit.
function confirmExitUnsaved(): Promise<boolean> {
  return new Promise<boolean>((resolve) =>
    modal().confirm({
      title: '还有未保存的修改',
      content: '最近的修改没能保存。现在退出会丢失这些修改，仍要退出吗？',
      okText: '仍然退出',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    }),
  );
}

// Keys typed just before a close can still be on their way to the page (a window hands them over one at a
// time, and the close request may overtake them): an exit first waits until no key has come for a while.
const INPUT_QUIET_MS = 400;
const INPUT_WAIT_MAX_MS = 3000;
// Keys the window says it handed over are known to be coming: a busy machine may take longer to deliver them.
const KEYS_WAIT_MAX_MS = 10000;
let lastInput = 0;

function watchInput(): void {
  if (typeof document === 'undefined') return;
  const seen = () => (lastInput = performance.now());
  for (const type of ['keydown', 'beforeinput', 'compositionend']) document.addEventListener(type, seen, true);
}
watchInput();

// The window shell knows how many keys it handed over before its event; the page knows how many arrived.
function keysOnTheirWay(): boolean {
  if (typeof window === 'undefined') return false;
  const shell = (window as { __TZ__?: { input?: { pending?: () => boolean } } }).__TZ__;
  return shell?.input?.pending?.() === true;
}

async function inputSettled(): Promise<void> {
  const start = performance.now();
  lastInput = Math.max(lastInput, start);
  const waited = () => performance.now() - start;
  while (
    (performance.now() - lastInput < INPUT_QUIET_MS && waited() < INPUT_WAIT_MAX_MS) ||
    (keysOnTheirWay() && waited() < KEYS_WAIT_MAX_MS)
  ) {
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Ending the program waits for the keys still on their way and the saves the pages still owe; when those do
// not get through in time the user is asked whether to end anyway.
export async function exitAfterSaves(exit: () => Promise<unknown>, confirm = confirmExitUnsaved): Promise<unknown> {
  if (owners.size > 0) await inputSettled();
  if (!(await flushPendingSaves()) && !(await confirm())) return undefined;
  return exit();
}
