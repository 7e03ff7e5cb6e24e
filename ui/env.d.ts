/// <reference types="vite/client" />

// Compiled in by Vite from KASSA_API_BASE_URL.
declare const __API_BASE_URL__: string;
