// The bridge that the native shell injects into every page before it loads.
import type { NativeBridge } from '$lib/native/bridge';

declare global {
	interface Window {
		__TOVRA_IPC__?: NativeBridge;
	}
}

export {};
