// For component tests of pages and their parts: renders into an element of the test page, and after each test
// unmounts it, empties the page and drops the fake back end and the recorded messages. Call `pageTests` once at
// the top of a test file.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll } from 'vitest';
import { setTransport } from '../api/transport';
import { setFeedback } from '../lib/feedback';
import { fakeBackend, type Answers, type ServiceAnswers } from './fakeBackend';
import { recordFeedback } from './recordFeedback';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface PageTestOptions {
  // Run once before the first test, e.g. loading the component library (slow the first time, and very slow on a
  // machine busy with a whole test run: its time limit is only a hang guard).
  before?: () => Promise<unknown>;
  // Run after each test's clean-up, e.g. resetting a store the test filled.
  reset?: () => void;
}

export function pageTests(options: PageTestOptions = {}) {
  let root: Root | null = null;
  if (options.before) beforeAll(options.before, 120_000);
  afterEach(async () => {
    await act(async () => root?.unmount());
    root = null;
    document.body.innerHTML = '';
    setTransport(null);
    setFeedback(null);
    options.reset?.();
  });
  return {
    // Renders `node` into a fresh element of the page, lets it settle for `ms` (0: not at all), and answers the
    // element.
    async render(node: ReactNode, ms = 20): Promise<HTMLElement> {
      await act(async () => root?.unmount());
      const el = document.createElement('div');
      document.body.appendChild(el);
      root = createRoot(el);
      await act(async () => root!.render(node));
      if (ms > 0) await settle(ms);
      return el;
    },
    // Renders `node` in place of what the last render showed, as a parent's new props would.
    async rerender(node: ReactNode) {
      await act(async () => root!.render(node));
    },
    async unmount() {
      await act(async () => root?.unmount());
      root = null;
    },
    // The same on a fake back end with these answers, recording the messages and dialogs the page shows.
    async show(node: ReactNode, answers: Answers = {}, services: ServiceAnswers = {}, ms?: number) {
      const backend = fakeBackend(answers, services);
      const seen = recordFeedback();
      const el = await this.render(node, ms);
      return { el, backend, seen };
    },
  };
}

// Lets timers, answers and re-renders run for `ms` milliseconds.
export const settle = (ms = 20) => act(() => new Promise<void>((r) => setTimeout(r, ms)));

// The button whose text is `text`, white space aside.
export const buttonIn = (scope: ParentNode, text: string) =>
  [...scope.querySelectorAll('button')].find((b) => b.textContent?.replace(/\s/g, '') === text.replace(/\s/g, '')) as
    | HTMLButtonElement
    | undefined;

export async function click(target: HTMLElement, ms?: number) {
  await act(async () => target.click());
  await settle(ms);
}

// Types `value` into a text field as a user would: the field's own setter, then an input event.
export async function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
