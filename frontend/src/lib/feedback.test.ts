import { afterEach, describe, expect, it, vi } from 'vitest';
import { message, setFeedback } from './feedback';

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

  it('loads the library on the first call and shows the message in its own root', async () => {
    message().success('已保存');
    await vi.waitFor(
      () => expect(document.querySelector('.ant-message')?.textContent).toContain('已保存'),
      { timeout: 30000, interval: 50 },
    );
    // Closed while the document still exists: its closing timer would otherwise fire after the test file.
    message().destroy();
    await new Promise((r) => setTimeout(r, 200));
  }, 40000);
});
