import { execFileSync } from 'node:child_process';
import { afterEach, describe, expect, it } from 'vitest';
import * as shell from './client';
import * as pageServices from './pageServices';
import { COMMANDS, type CommandName } from './commands';
import * as api from './index';
import { setTransport, type Transport } from './transport';

afterEach(() => setTransport(null));

// Members of the API objects that reach the shell's services rather than a command.
const NOT_COMMANDS = ['updaterApi.checkUpdate', 'mediaApi.mediaSrc'];
// Commands the interface never calls, so they have no wrapper.
const WITHOUT_WRAPPER = ['ensure_ffmpeg', 'ffmpeg_status'];

// The API objects of the command client; those of the shell's own services (dialogs, paths...) are not commands.
const apiObjects = Object.entries(api as Record<string, unknown>).filter(
  (e): e is [string, Record<string, unknown>] =>
    e[0].endsWith('Api') && !Object.hasOwn(shell, e[0]) && !Object.hasOwn(pageServices, e[0]) && typeof e[1] === 'object' && e[1] !== null,
);
const wrappers = apiObjects.flatMap(([group, obj]) =>
  Object.entries(obj)
    .filter((e): e is [string, (...a: unknown[]) => Promise<unknown>] => typeof e[1] === 'function')
    .map(([name, fn]) => ({ name: `${group}.${name}`, fn })),
);

function recording() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      return null;
    },
    listen: async () => () => {},
    service: async () => '/data',
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  return calls;
}

// Each parameter gets a value of its own, so the argument object shows which parameter went to which key.
const given = (i: number) => `arg${i}`;

describe('command wrappers against the command table', () => {
  it('has the thirteen API objects', () => {
    expect(apiObjects.map(([name]) => name).sort()).toEqual(
      ['aiApi', 'bibleApi', 'chapterApi', 'configApi', 'ioApi', 'materialApi', 'mcpApi', 'mediaApi', 'projectApi',
        'providerApi', 'storyboardApi', 'systemApi', 'updaterApi'],
    );
  });

  it.each(wrappers.map((w) => [w.name, w.fn] as const))(
    '%s sends each parameter under its key of the table',
    async (name, fn) => {
      const calls = recording();
      await fn(...Array.from({ length: 8 }, (_, i) => given(i)));
      if (NOT_COMMANDS.includes(name)) {
        expect(calls).toEqual([]);
        return;
      }
      expect(calls).toHaveLength(1);
      const [{ cmd, args }] = calls;
      expect(Object.hasOwn(COMMANDS, cmd), `${cmd} is not a command`).toBe(true);
      // The wrapper's parameters are the command's arguments in the table's order: parameter i under key i.
      const keys = Object.keys(COMMANDS[cmd as CommandName]);
      expect(args).toEqual(Object.fromEntries(keys.map((k, i) => [k, given(i)])));
    },
  );

  it('has one wrapper per command', async () => {
    const calls = recording();
    for (const w of wrappers) await w.fn(...Array.from({ length: 8 }, (_, i) => given(i)));
    const called = calls.map((c) => c.cmd).sort();
    const expected = Object.keys(COMMANDS).filter((c) => !WITHOUT_WRAPPER.includes(c)).sort();
    expect(called).toEqual(expected);
    expect(called).toHaveLength(160);
  });
});

// The back end's own table, printed by the developer harness; `make test` names the program in TZ_DEV.
const tzDev = process.env.TZ_DEV;

interface BackendArg {
  key: string;
  kind: string;
  optional: boolean;
  type?: string;
}
interface BackendCommand {
  name: string;
  args: BackendArg[];
}

describe.skipIf(!tzDev)("the interface's table against the back end's", () => {
  const backend = (): BackendCommand[] =>
    JSON.parse(execFileSync(tzDev!, ['commands', '--json'], { encoding: 'utf8', maxBuffer: 16 << 20 }));
  const kindOf = (a: BackendArg) => `${a.type ? `${a.kind}:${a.type}` : a.kind}${a.optional ? '?' : ''}`;

  it('names every command, in order, with its argument keys and kinds in order', () => {
    const theirs = backend().map((c) => [c.name, c.args.map((a) => [a.key, kindOf(a)])]);
    const ours = Object.entries(COMMANDS).map(([name, spec]) => [name, Object.entries(spec)]);
    expect(ours).toEqual(theirs);
    expect(ours).toHaveLength(162);
  });
});
