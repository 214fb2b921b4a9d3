// For tests: records every call of the message, notification and modal services, in order, as
// {kind: "message.error", arg: first argument}. Undo with setFeedback(null).
import { setFeedback } from '../lib/feedback';

export interface FeedbackCall {
  kind: string;
  arg: unknown;
}

export function recordFeedback(): FeedbackCall[] {
  const seen: FeedbackCall[] = [];
  const service = (name: string) =>
    new Proxy(
      {},
      {
        get: (_target, op) => (arg: unknown) => {
          seen.push({ kind: `${name}.${String(op)}`, arg });
        },
      },
    ) as never;
  setFeedback({ message: service('message'), notification: service('notification'), modal: service('modal') });
  return seen;
}

// The first arguments of the recorded calls of one kind, as they stand when read.
export function argsOf<T = unknown>(seen: FeedbackCall[], kind: string): T[] {
  return seen.filter((c) => c.kind === kind).map((c) => c.arg as T);
}
