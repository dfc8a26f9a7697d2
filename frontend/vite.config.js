import { defineConfig } from 'vite';

// The page is served at the root of a custom scheme in the desktop shell and of the
// loopback server in the browser shell, under a policy that allows neither inline
// scripts nor data: images; so: absolute base, one script, one style sheet, no inlined assets.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    target: 'es2020',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.js'],
  },
});
