import { defineConfig } from 'vitest/config';

// The long campaigns (tools/soak/*.sh): one file at a time, in the real window like tests/e2e,
// with no per-test time limit (a run lasts as long as its size asks).
export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['tools/soak/**/*.soak.ts'],
    environment: 'node',
    globalSetup: ['tests/e2e/globalSetup.ts'],
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 0,
    hookTimeout: 60_000,
    passWithNoTests: false,
  },
});
