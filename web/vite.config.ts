// Builds the page into build/web: index.html, one module script, one style sheet and the WebAssembly module
// of the shared types, all under assets/ with content-hashed names. The module comes from build/wasm (or
// TAVU_WASM_DIR), which scripts/build-wasm.sh fills.
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..');
const wasmDir = path.resolve(process.env.TAVU_WASM_DIR ?? path.join(repoRoot, 'build/wasm'));
const outDir = path.resolve(process.env.TAVU_WEB_OUT ?? path.join(repoRoot, 'build/web'));

export default defineConfig({
  // Relative URLs: the app scheme serves the folder as it is, and the wasm URL resolves against the script.
  base: './',
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: {
      '@': path.join(here, 'src'),
      '@tavu/shared-wasm': wasmDir,
    },
  },
  // The module lives outside web/, in the build tree.
  server: { fs: { allow: [here, wasmDir] } },
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: 'assets',
    // The script awaits the module at its top level.
    target: 'es2022',
    cssCodeSplit: false,
    // The wasm must stay a file of its own; the probe images are literal data URIs in the script anyway.
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    env: { TAVU_WASM_DIR: wasmDir },
  },
});
