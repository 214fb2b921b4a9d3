/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The entry page carries one inline script (the early theme script). A content security policy that allows it
// needs its hash; it is computed from the page as shipped and written beside it for the window shell.
function themeScriptHash(): Plugin {
  let outDir = 'dist';
  return {
    name: 'theme-script-hash',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
    },
    closeBundle() {
      const html = readFileSync(join(outDir, 'index.html'), 'utf8');
      const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)];
      if (inline.length !== 1) throw new Error(`expected one inline script in index.html, found ${inline.length}`);
      const digest = createHash('sha256').update(inline[0][1], 'utf8').digest('base64');
      writeFileSync(join(outDir, '.csp-theme-hash'), `'sha256-${digest}'\n`);
    },
  };
}

// What each script chunk holds and loads, written beside the output folder (not into it: everything in the folder
// is compiled into the program) for the check that keeps the first screen small and every page in its own chunk.
function chunkReport(): Plugin {
  let outDir = 'dist';
  let root = '.';
  return {
    name: 'chunk-report',
    apply: 'build',
    configResolved(config) {
      root = config.root;
      outDir = resolve(root, config.build.outDir);
    },
    // After the last plugin has changed the chunks: the sizes are those of the files written.
    writeBundle(_options, bundle) {
      const rel = (id: string | null) => (id ? relative(root, id) : null);
      const chunks = Object.values(bundle)
        .filter((c) => c.type === 'chunk')
        .map((c) => ({
          file: c.fileName,
          bytes: Buffer.byteLength(c.code, 'utf8'),
          isEntry: c.isEntry,
          isDynamicEntry: c.isDynamicEntry,
          facade: rel(c.facadeModuleId),
          modules: Object.keys(c.modules).map(rel),
          imports: c.imports,
          dynamicImports: c.dynamicImports,
        }));
      writeFileSync(`${outDir}.chunks.json`, JSON.stringify({ outDir: relative(root, outDir), chunks }, null, 1));
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), themeScriptHash(), chunkReport()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4000,
    rollupOptions: { output: { manualChunks: undefined } },
  },
  test: {
    environment: 'jsdom',
    // The suite runs beside the whole native test run; module loading alone can take seconds on a busy machine.
    testTimeout: 30000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
