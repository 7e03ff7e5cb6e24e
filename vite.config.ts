import { defineConfig } from 'vite';

// The API base address is compiled into the interface. CMake passes the same value that it
// compiles into the host (KASSA_API_BASE_URL), so the URL scope and the client always agree.
const apiBaseUrl = process.env.KASSA_API_BASE_URL ?? 'https://api.zelvora.kg/api/pos';

export default defineConfig({
  root: 'ui',
  base: '/',
  define: {
    __API_BASE_URL__: JSON.stringify(apiBaseUrl),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
