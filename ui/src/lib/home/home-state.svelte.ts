// The home screen's state in one window: the captures and the Pasted flash.
// Whether the overlay window is visible is the main window's start-up's
// (services/windows/overlay), whatever page it shows.
import { extractErrorMessage } from '$lib/native';
import { FLASH_MS } from '$lib/services/windows/overlay';
import { loadCaptures, type CaptureItem } from './captures';

export { FLASH_MS };
// Set once per load of the main window's home, when it shows the stored
// settings (the captures may still be on their way).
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
