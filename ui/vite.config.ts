import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// The program's build facts, written by the native build for both sides
// (cmake/build_info.cmake). Outside that build (unit tests, a bare `npm run
// build`) a development record of the same shape stands in.
function buildRecord(): Record<string, unknown> {
  const file = process.env.TOVRA_BUILD_INFO;
  if (file) return JSON.parse(readFileSync(file, 'utf8'));
  const version: string = JSON.parse(readFileSync(new URL('package.json', import.meta.url), 'utf8')).version;
  const commit = '000000000000';
  return {
    marketingVersion: version,
    bundleVersion: '0',
    gitCommitCount: 0,
    gitCommit: commit,
    gitDirty: false,
    builtAtIso: new Date().toISOString(),
    buildSignature: `${version}+r0.${commit}`,
    targetArch: ({ x64: 'x86_64', arm64: 'aarch64' } as Record<string, string>)[process.arch] ?? process.arch,
  };
}

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  define: { __TOVRA_BUILD_RECORD__: JSON.stringify(buildRecord()) },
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
