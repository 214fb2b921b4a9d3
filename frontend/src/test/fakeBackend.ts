// For component tests: a transport that answers commands from a table (args in, value or rejection out), answers
// open and save dialogs from a queue (null once it is empty: cancelled), and records every call in order.
import { setTransport, type Transport } from '../api/transport';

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
}

export type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

export function fakeBackend(answers: Answers): FakeBackend {
  const calls: Call[] = [];
  const services: FakeBackend['services'] = [];
  const dialogs: unknown[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      return answer ? answer(args) : null;
    },
    listen: async () => () => {},
    service: async (service, op, args = {}) => {
      services.push({ service, op, args });
      if (service === 'dialog' && (op === 'open' || op === 'save')) return dialogs.length ? dialogs.shift() : null;
      return null;
    },
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  return {
    calls,
    services,
    answerDialogs: (...a) => dialogs.push(...a),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}
