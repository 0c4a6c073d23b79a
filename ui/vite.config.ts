import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  build: {
    // The web view is recent WebKit; no legacy transforms are needed.
    target: 'es2022',
  },
  test: {
    include: ['src/**/*.test.ts', 'bridge/**/*.test.ts'],
    environment: 'node',
  },
});
