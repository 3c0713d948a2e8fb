// Build of the interface: one document, one script, one stylesheet and the icon.
import { defineConfig } from 'vitest/config';

// Tests read dates in a fixed zone and locale, away from UTC so that zone mistakes show.
process.env.TZ = 'America/New_York';
process.env.LANG = 'en_US.UTF-8';

export default defineConfig({
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  build: {
    // The native build writes into its own build folder.
    outDir: process.env.PALVIN_UI_OUT_DIR || 'dist',
    emptyOutDir: true,
    // The icon must stay a file of its own, never a data URL.
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    // Rendering a few hundred cards in happy-dom is slow on a machine busy with the full ctest run.
    testTimeout: 30_000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'scripts/**/*.test.ts'],
  },
});
