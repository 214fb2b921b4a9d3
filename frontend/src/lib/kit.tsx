// Modules the first screen does without, loaded the first time something needs them: above all the component
// library (src/kit), once for the whole page.
import { lazy, useEffect, useState, type ComponentType } from 'react';

export interface LaterModule<M> {
  // Loads the module (once; a failed load may be tried again by the next caller).
  load: () => Promise<M>;
  // The module once `wanted` has been true and the module is in; null until then. A module already loaded is
  // there at the first render.
  use: (wanted: boolean) => M | null;
}

export function laterModule<M>(importer: () => Promise<M>): LaterModule<M> {
  let loading: Promise<M> | null = null;
  let loaded: M | null = null;
  const load = () => {
    if (!loading) {
      loading = importer().then((m) => (loaded = m));
      loading.catch(() => (loading = null));
    }
    return loading;
  };
  const use = (wanted: boolean) => {
    const [mod, setMod] = useState<M | null>(loaded);
    useEffect(() => {
      if (!wanted || mod) return;
      let live = true;
      load().then(
        (m) => live && setMod(m),
        () => {},
      );
      return () => {
        live = false;
      };
    }, [wanted, mod]);
    return mod;
  };
  return { load, use };
}

export type Kit = typeof import('../kit');

const kit = laterModule<Kit>(() => import('../kit'));
export const loadKit = kit.load;
export const useKit = kit.use;

// A page built on the kit: loaded together with the kit and rendered inside its provider.
export function kitPage(load: () => Promise<ComponentType>) {
  return lazy(async () => {
    const [Page, k] = await Promise.all([load(), loadKit()]);
    const Frame = k.KitFrame;
    return { default: () => <Frame><Page /></Frame> };
  });
}
