import { readFileSync } from 'node:fs';

import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The same policy the desktop shell sends as a response header. It is written into the page only by
// the production build: the development server injects an inline script of its own.
const CONTENT_SECURITY_POLICY =
  "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

function contentSecurityPolicy(): Plugin {
  return {
    name: 'kelvor-content-security-policy',
    apply: 'build',
    transformIndexHtml() {
      return [
        {
          tag: 'meta',
          attrs: { 'http-equiv': 'Content-Security-Policy', content: CONTENT_SECURITY_POLICY },
          injectTo: 'head-prepend',
        },
      ];
    },
  };
}

// The settings page shows the relay the app was built for; the native build passes it in.
function relayOrigin(): string {
  const configured = process.env.KELVOR_RELAY_ORIGIN?.trim();
  if (!configured) return 'http://127.0.0.1:8787';
  try {
    return new URL(configured).origin;
  } catch {
    return configured;
  }
}

// The settings page shows the version of the build. The native build passes it in; a build of the
// interface alone reads it from the top-level CMakeLists.txt, the version's one home.
function appVersion(): string {
  const configured = process.env.KELVOR_VERSION?.trim();
  if (configured) return configured;
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found =
    /\bproject\s*\(\s*\w+\s+VERSION\s+([0-9][0-9A-Za-z.+~-]*)/.exec(cmake) ??
    /\bset\s*\(\s*KELVOR_VERSION\s+"?([0-9][0-9A-Za-z.+~-]*)/.exec(cmake);
  if (!found) throw new Error('the version is not found in ../CMakeLists.txt; set KELVOR_VERSION');
  return found[1];
}

export default defineConfig({
  base: './',
  plugins: [react(), contentSecurityPolicy()],
  define: {
    __KELVOR_RELAY_ORIGIN__: JSON.stringify(relayOrigin()),
    __KELVOR_VERSION__: JSON.stringify(appVersion()),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test-setup.ts'],
    // The machine that runs the suites is shared with compilers; a slow first render is not a fault.
    testTimeout: 20_000,
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
