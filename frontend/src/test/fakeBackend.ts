// For component tests: a transport that answers commands from a table (args in, value or rejection out), answers
// open and save dialogs from a queue (null once it is empty: cancelled), other shell operations from a second
// table keyed "service.op" (null when absent), emits events to the page's listeners, and records every call in
// order. A command the table does not answer fails its call with an error naming it, and fails the test even
// when the page swallows that error: the real back end answers every command, so a test scripts each one the
// page calls.
import { setTransport, type EventCallback, type Transport } from '../api/transport';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBackend {
  calls: Call[];
  services: { service: string; op: string; args: Record<string, unknown> }[];
  // Queues the answers of the next dialogs.
  answerDialogs: (...answers: unknown[]) => void;
  // The arguments of each call of one command, in order.
  argsOf: (cmd: string) => Record<string, unknown>[];
  // Delivers an event to the listeners registered now.
  emit: (event: string, payload: unknown) => void;
}

export type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

// The commands called without an answer since the last check, in order.
const unscripted: string[] = [];

export const unscriptedText = (cmd: string) => `the test did not script the command "${cmd}"`;

// Fails with the commands a page called that its test did not script, and forgets them.
export function checkUnscripted(): void {
  const seen = [...new Set(unscripted.splice(0))];
  if (seen.length) throw new Error(seen.map(unscriptedText).join('; '));
}

export type ServiceAnswers = Record<string, (args: Record<string, unknown>) => unknown>;

export function fakeBackend(answers: Answers, serviceAnswers: ServiceAnswers = {}): FakeBackend {
  const calls: Call[] = [];
  const listeners = new Set<{ event: string; cb: EventCallback }>();
  let eventId = 0;
  const services: FakeBackend['services'] = [];
  const dialogs: unknown[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (answer) return answer(args);
      unscripted.push(cmd);
      throw new Error(unscriptedText(cmd));
    },
    listen: async (event, cb) => {
      const entry = { event, cb };
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
    service: async (service, op, args = {}) => {
      services.push({ service, op, args });
      if (service === 'dialog' && (op === 'open' || op === 'save')) return dialogs.length ? dialogs.shift() : null;
      const answer = serviceAnswers[`${service}.${op}`];
      return answer ? answer(args) : null;
    },
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  return {
    calls,
    services,
    answerDialogs: (...a) => dialogs.push(...a),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit: (event, payload) => {
      for (const l of [...listeners]) if (l.event === event) l.cb({ event, id: ++eventId, payload });
    },
  };
}
