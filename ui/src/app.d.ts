// The bridge that the native shell injects into every page before it loads.
import type { NativeBridge } from '$lib/native/bridge';
import type { BuildRecord } from '$lib/build-record';
import type { commandCallbacks } from '$lib/commands';
import type { EarlyStoreRead } from '$lib/stores/document-store';

declare global {
	// Written in by the build (vite.config.ts).
	const __TOVRA_BUILD_RECORD__: BuildRecord;

	interface Window {
		__TOVRA_IPC__?: NativeBridge;
		// Published by the main window's start-up only.
		commands?: typeof commandCallbacks;
		goto?: (path: string, options?: { replaceState?: boolean }) => Promise<void>;
		// The boot page's read of the workspace database (app.html).
		__tovraWorkspaceRead?: EarlyStoreRead;
	}
}

export {};
