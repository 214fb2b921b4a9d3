// The transport of the loopback harness (`tz-dev serve`): commands as POST /__ipc/<cmd>, shell services as
// POST /__shell/<service>/<op>, events as server-sent events. See transport.ts for the interface.
import { harnessAssetUrl, type EventCallback, type ShellEvent, type Transport } from './transport';

const TOKEN_HEADER = 'X-TZ-Token';

// Answers of the harness: 200 with {"ok":true,"data":...} or {"ok":false,"error":...}.
async function readEnvelope(resp: Response): Promise<unknown> {
  let body: unknown;
  try {
    body = await resp.json();
  } catch {
    throw `HTTP ${resp.status}`;
  }
  const env = body as { ok?: boolean; data?: unknown; error?: unknown };
  if (resp.ok && env && env.ok === true) return env.data ?? null;
  if (env && 'error' in env) throw env.error;
  throw `HTTP ${resp.status}`;
}

export function httpTransport(token: string, origin = ''): Transport {
  const post = async (path: string, args: Record<string, unknown>) => {
    const resp = await fetch(origin + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
      body: JSON.stringify(args),
    });
    return readEnvelope(resp);
  };

  // One event stream per page; handlers are kept per event name.
  const handlers = new Map<string, Set<EventCallback>>();
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;
  let nextId = 1;
  const ensureSource = (): Promise<void> => {
    if (opened) return opened;
    opened = new Promise<void>((resolve) => {
      source = new EventSource(`${origin}/__events?token=${encodeURIComponent(token)}`);
      source.onopen = () => resolve();
      // A stream that cannot open leaves listeners registered but silent, as a missing shell would.
      source.onerror = () => resolve();
      source.onmessage = (msg) => {
        let parsed: { event?: string; payload?: unknown };
        try {
          parsed = JSON.parse(msg.data);
        } catch {
          return;
        }
        if (!parsed.event) return;
        const set = handlers.get(parsed.event);
        if (!set) return;
        const ev: ShellEvent = { event: parsed.event, id: nextId++, payload: parsed.payload ?? null };
        for (const cb of [...set]) cb(ev);
      };
    });
    return opened;
  };

  return {
    name: 'http',
    invoke: (cmd, args) => post(`/__ipc/${encodeURIComponent(cmd)}`, args),
    listen: async (event, cb) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(cb);
      await ensureSource();
      return () => {
        handlers.get(event)?.delete(cb);
      };
    },
    service: (service, op, args) =>
      post(`/__shell/${encodeURIComponent(service)}/${encodeURIComponent(op)}`, args ?? {}),
    convertFileSrc: (path) => harnessAssetUrl(path, token, origin),
  };
}

