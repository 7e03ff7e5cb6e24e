import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    __API_BASE_URL__: JSON.stringify('https://api.test.local/api/pos'),
  },
  test: {
    environment: 'happy-dom',
    include: ['ui/**/*.test.{ts,tsx}', 'tools/backoffice/**/*.test.mjs'],
    restoreMocks: true,
  },
});
