import { afterEach } from 'vitest';
import { checkUnscripted } from './fakeBackend';

// What the test page (jsdom) lacks and the component library's popovers, selects, lists and forms need.
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
if (typeof window !== 'undefined' && typeof window.matchMedia !== 'function') {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

// A command the page called that its test did not script fails the test (see fakeBackend).
afterEach(() => checkUnscripted());
