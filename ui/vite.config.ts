import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// The build record: the program's build facts, which the native build writes
// to the file it names in TOVRA_BUILD_RECORD, stamped with this build's time.
// Built by hand, only the package's version is known.
function buildRecord() {
  const file = process.env.TOVRA_BUILD_RECORD;
  const facts = file
    ? JSON.parse(readFileSync(file, 'utf8'))
    : {
        marketingVersion: JSON.parse(readFileSync('package.json', 'utf8')).version,
        bundleVersion: '0',
        gitCommitCount: 0,
        gitCommit: '000000000000',
        gitDirty: false,
        targetArch: '',
      };
  return {
    marketingVersion: facts.marketingVersion,
    bundleVersion: facts.bundleVersion,
    gitCommitCount: facts.gitCommitCount,
    gitCommit: facts.gitCommit,
    gitDirty: facts.gitDirty,
    builtAtIso: new Date().toISOString(),
    buildSignature: `${facts.marketingVersion}+r${facts.bundleVersion}.${facts.gitCommit}`,
    targetArch: facts.targetArch,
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
