// Global access to the component library's message, notification and modal services. The themed instances
// come from a feedback root the kit mounts the first time one is asked for; calls made before it is in are
// queued and played in order once it is. Tests put recording fakes in place with setFeedback.
import type { MessageInstance } from 'antd/es/message/interface';
import type { HookAPI as ModalHookAPI } from 'antd/es/modal/useModal';
import type { NotificationInstance } from 'antd/es/notification/interface';
import { loadKit } from './kit';

interface Feedback {
  message: MessageInstance;
  notification: NotificationInstance;
  modal: ModalHookAPI;
}

let current: Feedback | null = null;
let queued: ((f: Feedback) => void)[] = [];

export function setFeedback(f: Feedback | null): void {
  current = f;
  if (!f) return;
  const calls = queued;
  queued = [];
  for (const call of calls) call(f);
}

function ask(): void {
  loadKit().then(
    (kit) => kit.mountFeedback(),
    () => {
      // The kit could not be loaded: nothing can show these, and they must not pile up.
      queued = [];
    },
  );
}

// The service itself once the feedback root is in; before that, a stand-in that queues each call.
function service<T extends object>(pick: (f: Feedback) => T): T {
  if (current) return pick(current);
  return new Proxy({} as T, {
    get: (_target, op) => {
      if (typeof op !== 'string' || op === 'then') return undefined;
      return (...args: unknown[]) => {
        queued.push((f) => (pick(f) as Record<string, (...a: unknown[]) => unknown>)[op](...args));
        ask();
      };
    },
  });
}

export function message(): MessageInstance {
  return service((f) => f.message);
}

export function notification(): NotificationInstance {
  return service((f) => f.notification);
}

export function modal(): ModalHookAPI {
  return service((f) => f.modal);
}
