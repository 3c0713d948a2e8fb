// The browser measurements of the interface in bench/ui: they reuse this folder's support
// (dev host, fixture site, Debian's Chromium) and node_modules. `npm run bench` runs them;
// they print figures and assert only generous sanity bounds.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    dir: fileURLToPath(new URL('../../bench/ui', import.meta.url)),
    include: ['**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 600_000,
    pool: 'forks',
    globals: true,
  },
});
