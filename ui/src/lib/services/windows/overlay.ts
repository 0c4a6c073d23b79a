// The overlay window follows the dictation, whatever the main window shows
// and whether it is shown at all: on screen while the runtime status is
// Recording, Transcribing or Pasting and for the Pasted flash after a
// completed dictation, hidden otherwise. Run by the main window's start-up
// only, so that one window decides and the two never fight over it.
import type { Readable } from 'svelte/store';
import { extractErrorMessage } from '$lib/native';
import { window as shellWindow } from '$lib/native/plugins';
import type { RuntimeStatus } from './always-on-top';
import { sendDictationPasted } from './dictation-pasted';
import { WINDOW_LABELS } from './labels';

// How long "Pasted" shows after a completed dictation.
export const FLASH_MS = 1500;

export const overlayShowsStatus = (status: RuntimeStatus): boolean =>
	status === 'Recording' || status === 'Transcribing' || status === 'Pasting';

// Calls run one after another, so the latest word wins. Failures are
// logged and change nothing else.
let queue: Promise<void> = Promise.resolve();

export function applyOverlayVisibility(visible: boolean): Promise<void> {
	queue = queue.then(() => setOverlayVisible(visible));
	return queue;
}

async function setOverlayVisible(visible: boolean): Promise<void> {
	try {
		const labels = await shellWindow.getAllWindows();
		if (!labels.includes(WINDOW_LABELS.overlay)) return;
		if (visible) {
			await shellWindow.show(WINDOW_LABELS.overlay);
			await shellWindow.setAlwaysOnTop(true, WINDOW_LABELS.overlay);
		} else {
			await shellWindow.hide(WINDOW_LABELS.overlay);
		}
	} catch (error) {
		console.warn('[Tovra] Failed to update overlay visibility:', extractErrorMessage(error));
	}
}

// Follows the status and the window event `completed` (a finished
// dictation) until the returned function is called. Each completion flashes
// the overlay's Pasted face; one within the flash restarts it.
export function followOverlayVisibility(inputs: { status: Readable<RuntimeStatus>; completed: string }): () => void {
	let active = false;
	let flashing = false;
	let shown: boolean | undefined;
	let flashTimer: ReturnType<typeof setTimeout> | undefined;

	const apply = () => {
		const visible = active || flashing;
		if (visible === shown) return;
		shown = visible;
		void applyOverlayVisibility(visible);
	};

	const onCompleted = () => {
		flashing = true;
		clearTimeout(flashTimer);
		flashTimer = setTimeout(() => {
			flashing = false;
			apply();
		}, FLASH_MS);
		apply();
		sendDictationPasted().catch((error: unknown) => console.warn('[Tovra] Failed to emit dictation-pasted:', error));
	};

	window.addEventListener(inputs.completed, onCompleted);
	const unsubscribe = inputs.status.subscribe((status) => {
		active = overlayShowsStatus(status);
		apply();
	});
	return () => {
		unsubscribe();
		window.removeEventListener(inputs.completed, onCompleted);
		clearTimeout(flashTimer);
	};
}
