import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('./pages/Onboarding', () => ({ OnboardingPage: () => <h1 className="onboarding-mock">欢迎</h1> }));

const missing = { code: 'NOT_FOUND', message: "配置项 'onboarded' 不存在" };

let root: Root | null = null;
let seen: MutationObserver | null = null;
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  seen?.disconnect();
  document.body.innerHTML = '';
  delete window.__tzEarly;
  (await import('./api/transport')).setTransport(null);
});

// The interface's start as the window runs it: the entry page's early read of "onboarded" (its answer given by
// `answer`, called once the read is asked for), the interface's modules loaded fresh at the address "#/", then
// its router drawn. Answers every class name the page has drawn at any moment, and the page's element.
async function startAt(answer: (settle: { resolve: (v: unknown) => void; reject: (e: unknown) => void }) => void) {
  vi.resetModules();
  window.history.replaceState(null, '', '#/');
  const { fakeBackend } = await import('./test/fakeBackend');
  fakeBackend({
    get_config: () => {
      throw missing;
    },
  });
  const onboarded = new Promise((resolve, reject) => answer({ resolve, reject }));
  onboarded.catch(() => {});
  const none = Promise.reject(missing);
  none.catch(() => {});
  window.__tzEarly = { onboarded, last_project_id: none };
  (await import('./lib/startupConfig')).prefetchStartupConfig();
  const { AppRouter } = await import('./router');
  // The shell's script has run; its early answers and the start page's chunk come in before the first render.
  await act(async () => new Promise<void>((r) => setTimeout(r, 20)));
  const el = document.createElement('div');
  document.body.appendChild(el);
  const drawn = new Set<string>();
  seen = new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes) if (n instanceof HTMLElement) drawn.add(n.className || n.tagName);
  });
  seen.observe(el, { childList: true, subtree: true });
  root = createRoot(el);
  await act(async () => root!.render(<AppRouter />));
  return { el, drawn };
}

describe('the start at "/"', () => {
  it('draws the start page at once when the answer is in before the first render', async () => {
    const { el, drawn } = await startAt(({ reject }) => reject(missing));
    expect(window.location.hash).toBe('#/onboarding');
    expect(el.querySelector('.onboarding-mock')).not.toBeNull();
    await act(async () => {});
    // No waiting mark (neither the redirect's nor the page's Suspense fallback) was ever drawn.
    expect([...drawn]).toEqual(['onboarding-mock']);
  });

  it('waits for an answer still on its way, then goes where it says', async () => {
    let later: (e: unknown) => void = () => {};
    const { el, drawn } = await startAt(({ reject }) => (later = reject));
    expect(window.location.hash).toBe('#/');
    expect(el.querySelector('.root-wait')).not.toBeNull();
    await act(async () => {
      later(missing);
      await new Promise<void>((r) => setTimeout(r, 20));
    });
    expect(window.location.hash).toBe('#/onboarding');
    expect(el.querySelector('.onboarding-mock')).not.toBeNull();
    expect(drawn.has('root-wait')).toBe(true);
  });
});
