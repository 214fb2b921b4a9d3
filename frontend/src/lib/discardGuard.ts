// Drawers and dialogs that hold typed input ask before they throw it away: a click on the mask, Esc, the close
// button and "取消" all go through `requestClose`, which closes at once only when nothing differs from what the
// drawer was opened with.
import { useCallback, useRef } from 'react';
import { modal } from './feedback';

export interface ConfirmWords {
  title: string;
  content: string;
  okText: string;
  cancelText: string;
}

export const DISCARD_WORDS: ConfirmWords = {
  title: '放弃未保存的内容？',
  content: '这里填写的内容还没有保存，关闭后将丢失。',
  okText: '放弃',
  cancelText: '继续编辑',
};

// Answers true when the user agrees; closing the question any other way answers false.
export function confirmReplace(words: ConfirmWords): Promise<boolean> {
  return new Promise((resolve) => {
    modal().confirm({
      title: words.title,
      content: words.content,
      okText: words.okText,
      okButtonProps: { danger: true },
      cancelText: words.cancelText,
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

// A value written so that equal inputs compare equal: keys sorted, an absent value the same as an empty text.
export function inputKey(value: unknown): string {
  const norm = (v: unknown): unknown => {
    if (v === undefined || v === null) return '';
    if (Array.isArray(v)) return v.map(norm);
    if (typeof v === 'object') {
      const o = v as Record<string, unknown>;
      return Object.keys(o)
        .sort()
        .map((k) => [k, norm(o[k])]);
    }
    return v;
  };
  return JSON.stringify(norm(value));
}

// `read` gives the input as it stands. `mark(value)` records what the drawer opened with (none marked: nothing
// to lose); `requestClose(close)` closes, asking first when the input differs from it. One question at a time.
export function useDiscardGuard(read: () => unknown) {
  const readRef = useRef(read);
  readRef.current = read;
  const base = useRef<string | null>(null);
  const asking = useRef(false);

  const mark = useCallback((value: unknown) => {
    base.current = inputKey(value);
  }, []);

  const dirty = useCallback(() => base.current !== null && inputKey(readRef.current()) !== base.current, []);

  const requestClose = useCallback(
    (close: () => void) => {
      if (!dirty()) {
        close();
        return;
      }
      if (asking.current) return;
      asking.current = true;
      // Asked once the event that closed has gone by: an Esc still on its way would reach the new question's
      // own key handler and close it at once.
      setTimeout(() => {
        void confirmReplace(DISCARD_WORDS).then((ok) => {
          asking.current = false;
          if (ok) close();
        });
      }, 0);
    },
    [dirty],
  );

  return { mark, dirty, requestClose };
}
