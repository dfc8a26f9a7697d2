import { defineConfig } from 'vite';

// `npm run dev` serves the page from the sources and hands its commands to a running
// `moravik --serve` at MORAVIK_URL. That server answers only requests that seem to come
// from its own address, so the proxy sends its Host and Origin; the bearer token still
// comes from the page's address (#token=…, as the server printed it).
const backend = process.env.MORAVIK_URL;
const proxy = backend && {
  '/invoke/': { target: backend, changeOrigin: true, headers: { Origin: new URL(backend).origin } },
};

// The page is served at the root of a custom scheme in the desktop shell and of the
// loopback server in the browser shell, under a policy that allows neither inline
// scripts nor data: images; so: absolute base, one style sheet, no inlined assets. The
// list's script is one file; the stock's page and its chart library come as chunks of
// their own, fetched from the same origin when a stock is first opened.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    target: 'es2020',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { host: '127.0.0.1', proxy: proxy || undefined },
  test: {
    environment: 'node',
    include: ['src/**/*.test.js'],
  },
});
