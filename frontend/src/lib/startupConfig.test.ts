import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../test/fakeBackend';

const missing = { code: 'NOT_FOUND', message: "配置项 'onboarded' 不存在" };
const broken = { code: 'DATABASE', message: 'database is locked' };
// What the program holds: "onboarded" is stored, "last_project_id" is not.
const stored: Record<string, string> = { onboarded: 'true' };

// A fresh copy of the module (its early reads are module state) on a fake back end, with the entry page's early
// reads set up as given, once the answers already in have travelled through their promise chains.
async function start(early?: Record<string, () => Promise<unknown>>) {
  vi.resetModules();
  const { fakeBackend } = await import('../test/fakeBackend');
  const backend: FakeBackend = fakeBackend({
    get_config: ({ key }) => {
      if (typeof key === 'string' && key in stored) return stored[key];
      throw { ...missing, message: `配置项 '${String(key)}' 不存在` };
    },
  });
  if (early) {
    window.__tzEarly = Object.fromEntries(
      Object.entries(early).map(([k, read]) => {
        const p = read();
        p.catch(() => {});
        return [k, p];
      }),
    );
  }
  const m = await import('./startupConfig');
  m.prefetchStartupConfig();
  for (let i = 0; i < 10; i++) await Promise.resolve();
  return { m, backend };
}

afterEach(async () => {
  (await import('../api/transport')).setTransport(null);
  delete window.__tzEarly;
});

describe('answers the start can decide on within a render', () => {
  it.each([
    ['a stored value gives it', () => Promise.resolve('false'), 'false'],
    ['a setting not stored gives null', () => Promise.reject(missing), null],
    ['any other failure gives nothing', () => Promise.reject(broken), undefined],
    ['a read still on its way gives nothing', () => new Promise<never>(() => {}), undefined],
    ['an answer that is no text gives nothing', () => Promise.resolve(null), undefined],
  ])('an early read: %s', async (_name, onboarded, expected) => {
    const { m } = await start({ onboarded, last_project_id: () => Promise.resolve('7') });
    expect(m.answeredStartupConfig('onboarded')).toBe(expected);
    expect(m.answeredStartupConfig('last_project_id')).toBe('7');
  });

  it('comes from the program itself where the entry page read nothing', async () => {
    const { m } = await start();
    expect(m.answeredStartupConfig('onboarded')).toBe('true');
    expect(m.answeredStartupConfig('last_project_id')).toBeNull();
  });

  it('is given once: a later read asks the program', async () => {
    const { m, backend } = await start({ onboarded: () => Promise.resolve('false'), last_project_id: () => Promise.resolve('7') });
    expect(m.answeredStartupConfig('onboarded')).toBe('false');
    expect(m.answeredStartupConfig('onboarded')).toBeUndefined();
    expect(await m.startupConfig('onboarded')).toBe('true');
    expect(backend.argsOf('get_config')).toEqual([{ key: 'onboarded' }]);
  });

  it('is gone once the early read was taken as a promise', async () => {
    const { m } = await start({ onboarded: () => Promise.resolve('false'), last_project_id: () => Promise.resolve('7') });
    expect(await m.startupConfig('onboarded')).toBe('false');
    expect(m.answeredStartupConfig('onboarded')).toBeUndefined();
  });

  it('leaves an early read that failed otherwise to be asked again', async () => {
    const { m, backend } = await start({ onboarded: () => Promise.reject(broken), last_project_id: () => Promise.resolve('7') });
    expect(await m.startupConfig('onboarded')).toBe('true');
    expect(backend.argsOf('get_config')).toEqual([{ key: 'onboarded' }]);
  });
});
