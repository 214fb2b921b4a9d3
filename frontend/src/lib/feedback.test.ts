// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { message, setFeedback } from './feedback';

// The real services come from the component library, mounted in a root of their own (checked in the browser
// tests); here the load never finishes, so only the queue is seen.
vi.mock('./kit', () => ({ loadKit: () => new Promise(() => {}) }));

afterEach(() => setFeedback(null));

describe('feedback before the component library is in', () => {
  it('queues calls and plays them in order once the services are set', () => {
    const seen: string[] = [];
    const early = message();
    early.info('one');
    message().warning('two');
    expect(seen).toEqual([]);
    const rec = (kind: string) => (text: unknown) => void seen.push(`${kind}:${String(text)}`);
    setFeedback({
      message: { info: rec('info'), warning: rec('warning'), error: rec('error') },
      notification: {},
      modal: {},
    } as never);
    expect(seen).toEqual(['info:one', 'warning:two']);
    // Once set, calls go straight through.
    message().error('three');
    expect(seen).toEqual(['info:one', 'warning:two', 'error:three']);
  });
});
