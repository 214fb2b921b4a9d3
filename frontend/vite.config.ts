/// <reference types="vitest/config" />
import { writeFileSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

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
  // The entry page's inline theme script is allowed by its hash, which the program computes from the page as
  // shipped when it embeds the build output.
  plugins: [react(), chunkReport()],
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
