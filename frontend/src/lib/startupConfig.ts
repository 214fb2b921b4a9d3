import { configApi } from '../api/coreApi';

// The settings the first screen needs are asked for as early as possible, so their answers travel while the
// interface is still being loaded and built: in the desktop window the entry page's first script asks for
// them (window.__tzEarly) before the interface's code has even arrived; elsewhere the interface asks as its
// first step. Each early answer is used once; later reads go to the program. An early read that failed is
// simply asked again through the command client, which reports errors in its usual form.
const KEYS = ['onboarded', 'last_project_id'] as const;
type StartupKey = (typeof KEYS)[number];

declare global {
  interface Window {
    __tzEarly?: Partial<Record<StartupKey, Promise<unknown>>>;
  }
}

const early = new Map<StartupKey, Promise<string>>();
// Early answers that have come, for a caller that must decide within a render (see answeredStartupConfig): the
// value, or null for a setting that is not stored.
const answered = new Map<StartupKey, string | null>();

const isMissing = (e: unknown) => e !== null && typeof e === 'object' && (e as { code?: unknown }).code === 'NOT_FOUND';

export function prefetchStartupConfig(): void {
  const fromPage = typeof window !== 'undefined' ? window.__tzEarly : undefined;
  for (const key of KEYS) {
    const started = fromPage?.[key];
    const pending = started
      ? started.then(
          (v) => (typeof v === 'string' ? v : configApi.get(key)),
          () => configApi.get(key),
        )
      : configApi.get(key);
    pending.catch(() => undefined); // a failure is seen by whoever takes the answer
    early.set(key, pending);
    const answer = (v: string | null) => {
      if (early.get(key) === pending) answered.set(key, v);
    };
    (started ?? pending).then(
      (v) => typeof v === 'string' && answer(v),
      (e) => isMissing(e) && answer(null),
    );
  }
  if (fromPage) delete window.__tzEarly;
}

export function startupConfig(key: StartupKey): Promise<string> {
  const pending = early.get(key);
  if (pending) {
    early.delete(key);
    answered.delete(key);
    return pending;
  }
  return configApi.get(key);
}

// The early answer to `key` if it has already come: the value, or null when the setting is not stored; undefined
// while it is on its way or when the read failed otherwise. Like startupConfig it is taken, so a later read
// asks the program.
export function answeredStartupConfig(key: StartupKey): string | null | undefined {
  const value = answered.get(key);
  if (value === undefined) return undefined;
  answered.delete(key);
  early.delete(key);
  return value;
}
