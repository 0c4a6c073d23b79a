import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  build: {
    // The web view is recent WebKit; no legacy transforms are needed.
    target: 'es2022',
  },
  // Components under test are the browser builds of their libraries.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.ts', 'bridge/**/*.test.ts'],
    environment: 'happy-dom',
    setupFiles: ['src/lib/testing/setup.ts'],
  },
});
