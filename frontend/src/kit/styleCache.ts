// The component library builds a component's styles, its theme's tokens and their CSS variables when the first
// user mounts and forgets them when the last one unmounts. Every entry to a page of selects, text areas and
// buttons built them all again: a few hundred milliseconds on a busy machine before the page could paint. This
// cache keeps them for the life of the page: it holds one use of every such entry itself, so the count of mounted
// users never drops to nothing. Component styles do not depend on the theme (they read its CSS variables); tokens
// and variables are kept only for the themes named here, whose variables are scoped to a class of their own, so a
// theme switched away from stays in the page without touching the one in use.
import { createCache } from '@ant-design/cssinjs';

// The prefix of the component style entries (the library's `useStyleRegister`).
const COMPONENT_STYLES = 'style%';

// Whether a cached token or variable set belongs to one of `themeKeys` (its entry names the theme's key).
const namesTheme = (value: unknown, themeKeys: readonly string[]) =>
  Array.isArray(value) && value.some((v) => typeof v === 'string' && themeKeys.includes(v));

export function keptStyleCache(themeKeys: readonly string[]): ReturnType<typeof createCache> {
  const cache = createCache();
  const update = cache.opUpdate.bind(cache);
  cache.opUpdate = (key, valueFn) =>
    update(key, (was) => {
      const next = valueFn(was);
      if (was || !next) return next;
      // A new entry to keep starts with the cache's own use.
      return key.startsWith(COMPONENT_STYLES) || namesTheme(next[1], themeKeys) ? [next[0] + 1, next[1]] : next;
    });
  return cache;
}
