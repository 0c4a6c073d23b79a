// Whether the main window stays above the others, from the setting
// `ui.alwaysOnTop` and the dictation runtime status. Run by the main window
// only; the overlay is on top by its own configuration.
import type { Readable } from 'svelte/store';
import { extractErrorMessage } from '$lib/native';
import { window as shellWindow } from '$lib/native/plugins';
import { WINDOW_LABELS } from './labels';

import { ALWAYS_ON_TOP_OPTIONS } from '$lib/stores/settings-definitions';

export { ALWAYS_ON_TOP_OPTIONS };
export type AlwaysOnTop = (typeof ALWAYS_ON_TOP_OPTIONS)[number];

export type RuntimeStatus = 'Idle' | 'Recording' | 'Transcribing' | 'Pasting' | 'Cooldown' | 'Error';

export function mainWindowOnTop(setting: AlwaysOnTop, status: RuntimeStatus): boolean {
	switch (setting) {
		case 'Always':
			return true;
		case 'When Recording and Transcribing':
			return status === 'Recording' || status === 'Transcribing' || status === 'Pasting';
		case 'When Recording':
			return status === 'Recording';
		case 'Never':
			return false;
	}
}

// Sets the flag now and on every change of either input, also when the
// flag keeps its value. A failure is logged and leaves the window as it was.
// Returns the function that stops following the inputs.
export function followAlwaysOnTopPolicy(inputs: {
	setting: Readable<AlwaysOnTop>;
	status: Readable<RuntimeStatus>;
}): () => void {
	let setting: AlwaysOnTop | undefined;
	let status: RuntimeStatus | undefined;
	let started = false;
	const apply = () => {
		if (!started || setting === undefined || status === undefined) return;
		shellWindow.setAlwaysOnTop(mainWindowOnTop(setting, status), WINDOW_LABELS.main).catch((error: unknown) => {
			console.warn(`[Window] Failed to set always on top: ${extractErrorMessage(error)}`);
		});
	};
	const stops = [
		inputs.setting.subscribe((value) => {
			setting = value;
			apply();
		}),
		inputs.status.subscribe((value) => {
			status = value;
			apply();
		}),
	];
	started = true;
	apply();
	return () => {
		for (const stop of stops) stop();
	};
}
