import { defineConfig } from 'vitest/config';

// End-to-end tests drive the real window through WebKitWebDriver. They share one display and
// start one program at a time, so files and tests run serially.
export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/e2e/globalSetup.ts'],
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A run that finds no test is a broken run, not a green one.
    passWithNoTests: false,
  },
});
