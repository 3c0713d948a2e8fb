// Browser end-to-end tests: the dev host of the real core, a fixture site and headless
// Chromium. Each file brings up its own host and browser; files may run in parallel.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['*.test.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 90_000,
    // expect.poll waits 1 s by default: too short for Chromium and the dev host on two busy
    // cores. A poll ends as soon as its value is there, so a long wait costs only a failing test.
    expect: { poll: { timeout: 15_000 } },
    pool: 'forks',
  },
});
