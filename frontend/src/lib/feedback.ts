// Global access to the component library's message, notification and modal APIs. AppRoot registers the themed
// instances from inside the provider; before that (and in tests) the static forms are used.
import { message as staticMessage, Modal, notification as staticNotification } from 'antd';
import type { MessageInstance } from 'antd/es/message/interface';
import type { NotificationInstance } from 'antd/es/notification/interface';
import type { HookAPI as ModalHookAPI } from 'antd/es/modal/useModal';

interface Feedback {
  message: MessageInstance;
  notification: NotificationInstance;
  modal: ModalHookAPI;
}

let current: Feedback | null = null;

export function setFeedback(f: Feedback | null): void {
  current = f;
}

export function message(): MessageInstance {
  return current?.message ?? staticMessage;
}

export function notification(): NotificationInstance {
  return current?.notification ?? staticNotification;
}

export function modal(): ModalHookAPI {
  return current?.modal ?? (Modal as unknown as ModalHookAPI);
}
