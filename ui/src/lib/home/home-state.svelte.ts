// The home screen's state in one window: the captures, the Pasted flash and
// which of the two faces is shown. The main window alone decides whether the
// overlay window is visible, so the two windows never fight over it.
import { window as shellWindow } from '$lib/native/plugins';
import { extractErrorMessage } from '$lib/native';
import { loadCaptures, type CaptureItem } from './captures';

export const FLASH_MS = 1500;
// Set once per load of the main window's home, when its first data shows.
export const HOME_INTERACTIVE_MARK = 'tovra:home-interactive';

export function createHomeState(options: { folder: () => Promise<string> }) {
	let captures = $state<CaptureItem[]>([]);
	let loaded = $state(false);
	let justPasted = $state(false);
	let lastNewestId = '';
	let flashTimer: ReturnType<typeof setTimeout> | undefined;

	function flash() {
		justPasted = true;
		clearTimeout(flashTimer);
		flashTimer = setTimeout(() => (justPasted = false), FLASH_MS);
	}

	// `afterCompletion`: a load that follows a completed dictation, which
	// flashes when it brings a new newest capture. Returns whether it did.
	async function load(afterCompletion = false): Promise<boolean> {
		let result;
		try {
			result = await loadCaptures(await options.folder());
		} catch (error) {
			result = { data: null, error: extractErrorMessage(error) };
		}
		loaded = true;
		if (result.error !== null) {
			console.error('[Tovra] WAV recordings load failed:', result.error);
			return false;
		}
		captures = result.data;
		console.log('[Tovra] WAV recordings loaded:', captures.length);
		const newest = captures[0]?.id ?? '';
		const fresh = afterCompletion && newest !== '' && newest !== lastNewestId;
		if (!afterCompletion || fresh) lastNewestId = newest;
		if (fresh) flash();
		return fresh;
	}

	return {
		get captures() {
			return captures;
		},
		get loaded() {
			return loaded;
		},
		get justPasted() {
			return justPasted;
		},
		load,
		flash,
		dispose: () => clearTimeout(flashTimer),
	};
}

export type HomeState = ReturnType<typeof createHomeState>;

// Shows the overlay (and sets it on top again) while there is something to
// say, hides it otherwise. Calls run one after another, so the latest word
// wins. Failures are logged and change nothing else.
let overlayQueue: Promise<void> = Promise.resolve();

export function applyOverlayVisibility(visible: boolean): Promise<void> {
	overlayQueue = overlayQueue.then(() => setOverlayVisible(visible));
	return overlayQueue;
}

async function setOverlayVisible(visible: boolean): Promise<void> {
	try {
		const labels = await shellWindow.getAllWindows();
		if (!labels.includes('overlay')) return;
		if (visible) {
			await shellWindow.show('overlay');
			await shellWindow.setAlwaysOnTop(true, 'overlay');
		} else {
			await shellWindow.hide('overlay');
		}
	} catch (error) {
		console.warn('[Tovra] Failed to update overlay visibility:', extractErrorMessage(error));
	}
}
