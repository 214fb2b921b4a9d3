// Checks the built interface (frontend/dist and the chunk report its build writes beside it): every page is a
// chunk of its own, loaded only when its route is entered, and each first screen (the shell with onboarding,
// the shell with the library) stays within its script budget, and the entry page asks for all its chunks at
// once. Prints the chunk list with sizes.
//
// usage: node scripts/check-chunks.mjs [report]   (default: dist.chunks.json beside dist)
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// Script bytes a first screen may load (as the engine parses them, not compressed): the shell and one page with
// what they import. React with its DOM renderer (about 218 kB) is most of it; routes are our own few lines. The
// component library (about 330 kB) is not part of it: it comes with the pages, dialogs, messages and tooltips
// built on it (src/lib/kit.tsx). The budget is 300 kB and a first screen keeps a tenth of it free, so a change
// that grows it shows here long before the first paint slows down.
const FIRST_SCREEN_BUDGET = 300_000;
const FIRST_SCREEN_LIMIT = FIRST_SCREEN_BUDGET * 0.9;

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function checkChunks(report, { pagesDir, distDir }) {
  const problems = [];
  // The pages a start can show first, with their routes, as the build names them.
  const routeOf = report.firstScreenPages ?? {};
  const firstScreenPages = Object.keys(routeOf);
  if (!firstScreenPages.length) problems.push('the chunk report names no first-screen pages (stale report: rebuild)');
  const byFile = new Map(report.chunks.map((c) => [c.file, c]));

  // The report must describe the folder as it is: same script files, same sizes.
  const scripts = readdirSync(join(distDir, 'assets')).filter((f) => f.endsWith('.js'));
  for (const f of scripts) {
    const c = byFile.get(`assets/${f}`);
    if (!c) problems.push(`assets/${f} is not in the chunk report (stale report: rebuild)`);
    else if (statSync(join(distDir, 'assets', f)).size !== c.bytes) problems.push(`assets/${f} differs from the report`);
  }
  for (const c of report.chunks) {
    if (!existsSync(join(distDir, c.file))) problems.push(`${c.file} of the report is missing from ${distDir}`);
  }

  const entries = report.chunks.filter((c) => c.isEntry);
  if (entries.length !== 1) {
    problems.push(`expected one entry chunk, found ${entries.length}`);
    return { problems, shell: [], screens: [] };
  }
  const closure = (start) => {
    const seen = new Set();
    const walk = (file) => {
      if (seen.has(file)) return;
      seen.add(file);
      for (const i of byFile.get(file)?.imports ?? []) walk(i);
    };
    walk(start);
    return seen;
  };
  const bytesOf = (files) => [...files].reduce((n, f) => n + (byFile.get(f)?.bytes ?? 0), 0);
  const shell = closure(entries[0].file);

  // Pages: every module of the pages folder but tests. The folder holds one file per route and nothing else: a
  // page's parts live in src/features/<page>/.
  for (const e of readdirSync(pagesDir, { withFileTypes: true })) {
    if (e.isDirectory()) problems.push(`src/pages/${e.name} is a folder: a page's parts belong in src/features/`);
  }
  const pages = readdirSync(pagesDir)
    .filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f))
    .map((f) => `src/pages/${f}`);
  const chunkOfPage = new Map();
  for (const p of pages) {
    const holders = report.chunks.filter((c) => c.modules.includes(p));
    if (holders.length !== 1) {
      problems.push(`${p} is in ${holders.length} chunks (expected exactly one)`);
      continue;
    }
    const c = holders[0];
    if (!c.isDynamicEntry || c.facade !== p) problems.push(`${p} is not a chunk of its own (it is inside ${c.file})`);
    if (shell.has(c.file)) problems.push(`${p} is loaded with the shell (${c.file})`);
    const others = c.modules.filter((m) => m !== p && pages.includes(m));
    if (others.length) problems.push(`${p} shares ${c.file} with ${others.join(', ')}`);
    chunkOfPage.set(p, c.file);
  }

  const screens = firstScreenPages.filter((p) => chunkOfPage.has(p)).map((p) => {
    const files = new Set([...shell, ...closure(chunkOfPage.get(p))]);
    return { page: p, bytes: bytesOf(files) };
  });
  // The entry page's inline script asks for every chunk of a first screen by its route (see vite.config.ts).
  const html = existsSync(join(distDir, 'index.html')) ? readFileSync(join(distDir, 'index.html'), 'utf8') : '';
  let asked = {};
  try {
    asked = JSON.parse(/var c=(\{[^}]*\})/.exec(html)?.[1] ?? '{}');
  } catch {
    problems.push("index.html's list of first-screen chunks is not JSON");
  }
  for (const p of firstScreenPages.filter((q) => chunkOfPage.has(q))) {
    const route = routeOf[p];
    for (const f of closure(chunkOfPage.get(p))) {
      if (!shell.has(f) && !(asked[route] ?? []).includes(f)) {
        problems.push(`index.html does not ask for ${f} at ${route}, which ${p} needs`);
      }
    }
  }
  for (const s of screens) {
    if (s.bytes > FIRST_SCREEN_LIMIT) {
      problems.push(
        `the first screen with ${s.page} loads ${s.bytes} bytes of script (budget ${FIRST_SCREEN_BUDGET}, ` +
          `at most ${FIRST_SCREEN_LIMIT} to keep 10% of it free)`,
      );
    }
  }
  for (const p of firstScreenPages) if (!pages.includes(p)) problems.push(`${p} is missing`);
  return { problems, shell: [...shell], shellBytes: bytesOf(shell), screens, chunkOfPage };
}

function main() {
  const reportPath = resolve(process.argv[2] ?? join(root, 'dist.chunks.json'));
  if (!existsSync(reportPath)) {
    console.error(`${reportPath} not found: build the interface first (npm run build)`);
    return 1;
  }
  const report = JSON.parse(readFileSync(reportPath, 'utf8'));
  const distDir = resolve(root, report.outDir);
  const result = checkChunks(report, { pagesDir: join(root, 'src/pages'), distDir });
  const pageOf = new Map([...(result.chunkOfPage ?? [])].map(([p, f]) => [f, p]));
  for (const c of [...report.chunks].sort((a, b) => b.bytes - a.bytes)) {
    const role = result.shell.includes(c.file) ? 'shell' : (pageOf.get(c.file) ?? 'shared');
    console.log(`${String(c.bytes).padStart(9)}  ${c.file}  (${role})`);
  }
  console.log(`shell: ${result.shellBytes} bytes`);
  for (const s of result.screens) {
    const free = Math.round((100 * (FIRST_SCREEN_BUDGET - s.bytes)) / FIRST_SCREEN_BUDGET);
    console.log(`first screen with ${s.page}: ${s.bytes} bytes (budget ${FIRST_SCREEN_BUDGET}, ${free}% free)`);
  }
  for (const p of result.problems) console.error(`FAIL ${p}`);
  return result.problems.length ? 1 : 0;
}

// Run as a program (the exit code is set rather than forced, so piped output is not cut short).
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) process.exitCode = main();
