// The interface's linter: the interface itself (ui/), the fake back office and the end-to-end tests.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig(
  { ignores: ['dist/', 'build*/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['ui/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // Values from outside are JSON (types.ts) or unknown, never `any`.
      '@typescript-eslint/no-explicit-any': 'error',
    },
  },
  {
    // The interface's functions stay short enough to read at once; a test's table of cases may not.
    files: ['ui/**/*.{ts,tsx}'],
    ignores: ['ui/**/*.test.{ts,tsx}', 'ui/src/testing/**'],
    rules: { 'max-lines-per-function': ['error', { max: 60, skipBlankLines: false, skipComments: false }] },
  },
  {
    files: ['tools/**/*.mjs', 'tests/e2e/**/*.ts', 'tools/soak/**/*.ts'],
    languageOptions: { globals: globals.node },
  },
  {
    // The harness hands functions to the page through the driver: they run in the browser.
    files: ['tools/perf/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
