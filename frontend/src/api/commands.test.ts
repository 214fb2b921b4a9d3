// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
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
const WITHOUT_WRAPPER = ['ensure_ffmpeg'];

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
    expect(called).toHaveLength(165);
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
    JSON.parse(execFileSync(tzDev!, ['commands', '--json'], { encoding: 'utf8', maxBuffer: 16 << 20 })).commands;
  const kindOf = (a: BackendArg) => `${a.type ? `${a.kind}:${a.type}` : a.kind}${a.optional ? '?' : ''}`;

  it('names every command, in order, with its argument keys and kinds in order', () => {
    const theirs = backend().map((c) => [c.name, c.args.map((a) => [a.key, kindOf(a)])]);
    const ours = Object.entries(COMMANDS).map(([name, spec]) => [name, Object.entries(spec)]);
    expect(ours).toEqual(theirs);
    expect(ours).toHaveLength(166);
  });
});

// The interface's record types as types.ts declares them: each interface's fields with their type texts, and
// the string-union aliases.
interface TsField {
  optional: boolean;
  type: string;
}
// Tests run from the front end's folder.
const typesText = () => readFileSync('src/api/types.ts', 'utf8');
function declaredRecords(): Map<string, Map<string, TsField>> {
  const text = typesText().replace(/\/\/[^\n]*/g, '');
  const records = new Map<string, Map<string, TsField>>();
  for (const m of text.matchAll(/export interface (\w+)\s*\{([^}]*)\}/g)) {
    const fields = new Map<string, TsField>();
    for (const f of m[2].matchAll(/(\w+)(\??):\s*([^;]+);/g)) fields.set(f[1], { optional: f[2] === '?', type: f[3].trim() });
    records.set(m[1], fields);
  }
  for (const m of text.matchAll(/export type (\w+)\s*=\s*Omit<(\w+),\s*([^>]+)>;/g)) {
    const left = new Map(records.get(m[2]));
    for (const k of m[3].matchAll(/'(\w+)'/g)) left.delete(k[1]);
    records.set(m[1], left);
  }
  return records;
}
const stringAliases = (): Set<string> => {
  const text = typesText();
  return new Set([...text.matchAll(/export type (\w+)\s*=\s*'[^;]*;/g)].map((m) => m[1]));
};

// What a TypeScript type text allows: its kind without null, and whether null is allowed.
function tsKind(type: string, aliases: Set<string>, records: Map<string, unknown>): { kind: string; nullable: boolean } {
  const parts = type.split('|').map((p) => p.trim());
  const nullable = parts.includes('null');
  const rest = parts.filter((p) => p !== 'null' && p !== 'undefined');
  const kinds = new Set(
    rest.map((p) => {
      if (p === 'number') return 'number';
      if (p === 'string' || /^'.*'$/.test(p) || aliases.has(p)) return 'text';
      if (p === 'boolean') return 'bool';
      if (p.endsWith('[]') || p.startsWith('Array<')) return 'list';
      if (records.has(p) || p.startsWith('Record<') || p.startsWith('{')) return 'record';
      return `unknown ${p}`;
    }),
  );
  return { kind: kinds.size === 1 ? [...kinds][0] : [...kinds].join(' or '), nullable };
}

// The back end's kinds, as the interface's: integers are numbers; lists and records whatever they hold.
const backendBase = (kind: string) =>
  kind === 'integer' ? 'number' : kind.startsWith('list') ? 'list' : kind;

// Keys the back end writes only when they hold something; the interface's type always has them, as the
// wrappers fill them in.
const WRITTEN_WHEN_NOT_EMPTY: Record<string, string[]> = { StoryboardShot: ['visual_kind'] };

interface ReadField {
  name: string;
  kind: string;
  need: string;
}
// `kind` "null" when the back end has only written null there; "K or null" when it writes null or K;
// `sometimes` when the key is written only when it holds something.
interface WrittenField {
  name: string;
  kind: string;
  sometimes?: boolean;
}

describe.skipIf(!tzDev)("the interface's records against the back end's readers and writers", () => {
  const listed = (): { read: Record<string, ReadField[]>; written: Record<string, WrittenField[]> } =>
    JSON.parse(execFileSync(tzDev!, ['commands', '--json'], { encoding: 'utf8', maxBuffer: 16 << 20 })).records;
  const records = declaredRecords();
  const aliases = stringAliases();

  it('types every record the back end reads, field by field: names, kinds, and what may be left out or null', () => {
    const problems: string[] = [];
    for (const [name, fields] of Object.entries(listed().read)) {
      const ours = records.get(name);
      if (!ours) {
        problems.push(`${name}: no interface`);
        continue;
      }
      const theirs = new Map(fields.map((f) => [f.name, f]));
      for (const key of ours.keys()) if (!theirs.has(key)) problems.push(`${name}.${key}: not read by the back end`);
      for (const f of fields) {
        const mine = ours.get(f.name);
        if (!mine) {
          problems.push(`${name}.${f.name}: missing`);
          continue;
        }
        const { kind, nullable } = tsKind(mine.type, aliases, records);
        const orNull = f.kind.endsWith(' or null');
        const base = backendBase(f.kind.replace(/ or null$/, ''));
        // A C++ enumeration is read from its name: the back end lists it as a record, the interface names it.
        const enumeration = base === 'record' && aliases.has(mine.type.replace(/ \| null$/, ''));
        if (base !== 'any' && kind !== base && !enumeration) {
          problems.push(`${name}.${f.name}: ${mine.type}, the back end reads ${f.kind}`);
        }
        if (f.need === 'required' && mine.optional) problems.push(`${name}.${f.name}: required by the back end`);
        if (f.need !== 'optional' && !orNull && nullable) problems.push(`${name}.${f.name}: the back end refuses null`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('types every record the back end writes, field by field: names and kinds, null only where it may be', () => {
    const problems: string[] = [];
    for (const [name, fields] of Object.entries(listed().written)) {
      const ours = records.get(name);
      if (!ours) {
        problems.push(`${name}: no interface`);
        continue;
      }
      const theirs = new Map(fields.map((f) => [f.name, f]));
      const sometimes = WRITTEN_WHEN_NOT_EMPTY[name] ?? [];
      for (const key of ours.keys()) {
        // A key the type marks as optional is written only when it holds something, so an empty record lacks it.
        const optional = ours.get(key)!.optional;
        if (!theirs.has(key) && !sometimes.includes(key) && !optional) {
          problems.push(`${name}.${key}: not written by the back end`);
        }
      }
      for (const f of fields) {
        const mine = ours.get(f.name);
        if (!mine) {
          problems.push(`${name}.${f.name}: missing`);
          continue;
        }
        const { kind, nullable } = tsKind(mine.type, aliases, records);
        const orNull = f.kind === 'null' || f.kind.endsWith(' or null');
        const base = f.kind === 'null' ? null : backendBase(f.kind.replace(/ or null$/, ''));
        if (base !== null && kind !== base) problems.push(`${name}.${f.name}: ${mine.type}, the back end writes ${f.kind}`);
        if (orNull && !nullable) problems.push(`${name}.${f.name}: ${mine.type}, the back end may write null`);
        if (!orNull && nullable) problems.push(`${name}.${f.name}: ${mine.type}, the back end never writes null`);
        if (f.sometimes && !mine.optional && !sometimes.includes(f.name)) {
          problems.push(`${name}.${f.name}: written only when it holds something, so optional`);
        }
        if (!f.sometimes && f.kind !== 'null' && mine.optional) problems.push(`${name}.${f.name}: always written`);
      }
    }
    expect(problems).toEqual([]);
  });
});
