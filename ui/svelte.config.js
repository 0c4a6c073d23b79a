import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The build writes outside the source tree when the native build asks it to,
// so that several build folders can share one checkout.
const output = process.env.TOVRA_UI_OUT ?? 'build';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: output, assets: output, strict: true }),
    // Every route is answered with the one boot page, also below folders
    // ("/settings/sound"), so its references must not be relative.
    paths: { relative: false },
    // The pages are served from the program's own URL scheme: no service
    // worker, no polling for new versions.
    serviceWorker: { register: false },
    version: { pollInterval: 0 },
  },
};
