// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The back end's list of events, printed by the developer harness; `make test` names the program in TZ_DEV.
const tzDev = process.env.TZ_DEV;

interface BackendEvent {
  name: string;
  payload: string[];
}

// The interface's events table as events.ts declares it: [name, payload types] in order, the record types
// without their "T." and TypeScript's boolean as the back end's "bool".
function declaredEvents(text: string): [string, string[]][] {
  // Comments take whole lines: the names hold "//".
  const body = /export interface Events\s*\{([^}]*)\}/.exec(text.replace(/^\s*\/\/[^\n]*$/gm, ''));
  if (!body) return [];
  return [...body[1].matchAll(/'([^']+)':\s*([^;]+);/g)].map((m) => [
    m[1],
    m[2].split('|').map((t) => {
      const bare = t.trim().replace(/^T\./, '');
      return bare === 'boolean' ? 'bool' : bare;
    }),
  ]);
}

describe('reading the events table', () => {
  it('takes each entry with its payload types, unions split and comments left out', () => {
    const text = `export interface Events {
      // 'commented://out': T.Gone;
      'a://one': T.One;
      'b://two': T.Two | T.Three;
      'c': null;
      'd://flag': boolean;
    }`;
    expect(declaredEvents(text)).toEqual([
      ['a://one', ['One']],
      ['b://two', ['Two', 'Three']],
      ['c', ['null']],
      ['d://flag', ['bool']],
    ]);
  });
});

describe.skipIf(!tzDev)("the interface's events table against the back end's", () => {
  const listed = (): { events: BackendEvent[]; records: { written: Record<string, unknown> } } =>
    JSON.parse(execFileSync(tzDev!, ['commands', '--json'], { encoding: 'utf8', maxBuffer: 16 << 20 }));

  it('names every event the back end sends, in order, with the types of its payload', () => {
    const theirs = listed().events.map((e) => [e.name, e.payload]);
    // Tests run from the front end's folder.
    expect(declaredEvents(readFileSync('src/api/events.ts', 'utf8'))).toEqual(theirs);
    expect(theirs.map(([name]) => name)).toContain('chapter://changed');
  });

  it('gives every payload a record type whose fields the back end lists, or null or a flag', () => {
    const { events, records } = listed();
    const unlisted = events.flatMap((e) =>
      e.payload.filter((t) => t !== 'null' && t !== 'bool' && !Object.hasOwn(records.written, t)).map((t) => `${e.name}: ${t}`),
    );
    expect(unlisted).toEqual([]);
  });
});
