// Lists every component and hook function of the interface's sources (tests aside) longer than 250 lines, and
// fails when one is not on the allow-list below. A component that long no longer fits on a screen: split it
// into parts with their own props, or move its logic into a hook.
//
// usage: node scripts/check-functions.mjs [folder]   (default: src beside this script)
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseSync } from 'rolldown/utils';

const MAX_LINES = 250;
// Components still being split, as "file:name".
const ALLOWED = new Set([]);

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && !e.name.endsWith('.d.ts') ? [path] : [];
  });
}

// Components (a capitalised name) and hooks (use…): function declarations, and function or arrow expressions
// bound to a name, wrapped or not (memo, forwardRef).
const isComponentOrHook = (name) => /^[A-Z]/.test(name) || /^use[A-Z0-9]/.test(name);
const isFunction = (n) => n && (n.type === 'FunctionDeclaration' || n.type === 'FunctionExpression' || n.type === 'ArrowFunctionExpression');

function unwrap(node) {
  let n = node;
  while (n && n.type === 'CallExpression' && n.arguments.length > 0) n = n.arguments[0];
  while (n && (n.type === 'TSAsExpression' || n.type === 'TSSatisfiesExpression' || n.type === 'ParenthesizedExpression')) n = n.expression;
  return isFunction(n) ? n : null;
}

export function longFunctions(code, file) {
  const { program, errors } = parseSync(file, code);
  if (errors.length) throw new Error(`${file}: ${errors[0].message}`);
  const lineStarts = [0];
  for (let i = 0; i < code.length; i++) if (code[i] === '\n') lineStarts.push(i + 1);
  const lineOf = (offset) => {
    let lo = 0;
    let hi = lineStarts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (lineStarts[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo + 1;
  };
  const found = [];
  const consider = (name, fn) => {
    if (!name || !fn || !isComponentOrHook(name)) return;
    const lines = lineOf(fn.end - 1) - lineOf(fn.start) + 1;
    if (lines > MAX_LINES) found.push({ name, line: lineOf(fn.start), lines });
  };
  const visit = (node) => {
    if (!node || typeof node.type !== 'string') return;
    if (node.type === 'FunctionDeclaration' && node.id) consider(node.id.name, node);
    if (node.type === 'VariableDeclarator' && node.id?.type === 'Identifier') consider(node.id.name, unwrap(node.init));
    if (node.type === 'ExportDefaultDeclaration' && isFunction(node.declaration) && !node.declaration.id) consider('Default', node.declaration);
    for (const key of Object.keys(node)) {
      const v = node[key];
      if (Array.isArray(v)) v.forEach(visit);
      else if (v && typeof v === 'object') visit(v);
    }
  };
  visit(program);
  return found;
}

function main() {
  const dir = resolve(process.argv[2] ?? join(root, 'src'));
  const long = sources(dir).flatMap((path) =>
    longFunctions(readFileSync(path, 'utf8'), path).map((f) => ({ ...f, key: `${relative(root, path)}:${f.name}` })),
  );
  long.sort((a, b) => b.lines - a.lines);
  for (const f of long) console.log(`${String(f.lines).padStart(5)}  ${f.key} (line ${f.line})${ALLOWED.has(f.key) ? '  [allowed for now]' : ''}`);
  const over = long.filter((f) => !ALLOWED.has(f.key));
  const stale = [...ALLOWED].filter((k) => !long.some((f) => f.key === k));
  // A component split meanwhile leaves its entry behind: said, not failed, so the split lands on its own.
  for (const k of stale) console.log(`note: allow-list entry ${k} is no longer over ${MAX_LINES} lines: remove it`);
  if (over.length) {
    for (const f of over) console.log(`FAIL ${f.key} has ${f.lines} lines (at most ${MAX_LINES})`);
    process.exit(1);
  }
  console.log(`no component or hook over ${MAX_LINES} lines`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
