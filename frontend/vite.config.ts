/// <reference types="vitest/config" />
import { writeFileSync } from 'node:fs';
import { dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The pages a start can show first, with their routes: onboarding, or the library for a user past it.
const FIRST_SCREEN_PAGES: Record<string, string> = {
  'src/pages/Onboarding.tsx': '/onboarding',
  'src/pages/Library.tsx': '/library',
};
const CHUNKS_MARK = '{/*first-screen chunks*/}';

// The entry page asks for the start page's chunk, and the shared chunks it imports, beside the shell's script
// (its inline script holds them by route; a start at "/" asks for both pages). The shell would ask for the page
// only once its own script has run, and a chunk's imports are asked for only once the chunk has been parsed: one
// round each, while the first screen waits. As module scripts they land in the page's module map, where the
// shell's import of them finds them.
function firstScreenChunks(): Plugin {
  // Module ids against the folder of this file, where src/ is.
  const here = dirname(fileURLToPath(import.meta.url));
  return {
    name: 'first-screen-chunks',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((c) => c.type === 'chunk');
        const byFile = new Map(chunks.map((c) => [c.fileName, c]));
        const entry = chunks.find((c) => c.isEntry);
        const byRoute: Record<string, string[]> = {};
        for (const c of chunks) {
          const route = c.facadeModuleId ? FIRST_SCREEN_PAGES[relative(here, c.facadeModuleId)] : undefined;
          if (!route) continue;
          const wanted = new Set<string>();
          const add = (file: string) => {
            if (file === entry?.fileName || wanted.has(file)) return;
            wanted.add(file);
            for (const i of byFile.get(file)?.imports ?? []) add(i);
          };
          add(c.fileName);
          byRoute[route] = [...wanted];
        }
        if (!html.includes(CHUNKS_MARK)) throw new Error(`index.html has no ${CHUNKS_MARK} in its inline script`);
        return html.replace(CHUNKS_MARK, JSON.stringify(byRoute));
      },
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
      const report = { outDir: relative(root, outDir), firstScreenPages: FIRST_SCREEN_PAGES, chunks };
      writeFileSync(`${outDir}.chunks.json`, JSON.stringify(report, null, 1));
    },
  };
}

export default defineConfig({
  base: '/',
  // The entry page's inline theme script is allowed by its hash, which the program computes from the page as
  // shipped when it embeds the build output.
  plugins: [react(), firstScreenChunks(), chunkReport()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4000,
    // No preload helper in the first screen's script: chunks come from the program itself (or loopback), so
    // fetching a lazy chunk's own imports once it is parsed costs next to nothing.
    modulePreload: false,
    rollupOptions: { output: { manualChunks: undefined } },
  },
  test: {
    environment: 'jsdom',
    // The suite runs beside the whole native test run; module loading alone can take seconds on a busy machine.
    testTimeout: 30000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test/setup.ts'],
  },
});
