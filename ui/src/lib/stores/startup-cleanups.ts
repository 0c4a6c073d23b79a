// Clean-ups of stale stored values that the main window's start-up runs,
// the legacy database flag, and the hands-free reset every window keeps.
import type { Workspace } from './workspace';
import type { KeyValue } from './key-value';
import type { SettingsDefinitions } from './settings-definitions';
import type { SettingsStore } from './settings.svelte';
import type { DeviceConfigStore } from './device-config.svelte';
import { DEVICE_CONFIG_PREFIX, type DeviceKey } from './device-definitions';

export const DB_MIGRATION_FLAG = 'velloria:db-migration';

// Keys of old default toggle accelerators that no longer work; matched as
// whole "+"-separated tokens, so F7 does not match F17.
const STALE_TOGGLE_KEYS = [['Space'], [';'], ['Option', 'R'], ['F7'], ['Return'], ['F5']];

// Global shortcuts no longer offered. Cancel and push-to-talk are not
// among them: the runtime configuration still hands both to the native side.
export const RETIRED_GLOBAL_SHORTCUT_KEYS: readonly DeviceKey[] = [
	'shortcuts.global.openTransformationPicker',
	'shortcuts.global.runTransformationOnClipboard',
	'shortcuts.global.toggleVadRecording',
	'shortcuts.global.startVadRecording',
	'shortcuts.global.stopVadRecording',
];

function acceleratorOf(raw: string): string {
	try {
		const value: unknown = JSON.parse(raw);
		return typeof value === 'string' ? value : raw;
	} catch {
		return raw;
	}
}

export function hasStaleToggleKey(raw: string): boolean {
	const tokens = acceleratorOf(raw).split('+');
	return STALE_TOGGLE_KEYS.some((stale) =>
		tokens.some((_, start) => stale.every((token, offset) => tokens[start + offset] === token)),
	);
}

// Device configuration clean-ups; synchronous, they need no workspace.
export function cleanStaleDeviceValues(deviceConfig: DeviceConfigStore, storage: Storage = window.localStorage): void {
	const toggleKey = `${DEVICE_CONFIG_PREFIX}shortcuts.global.toggleManualRecording`;
	const toggle = storage.getItem(toggleKey);
	let removed = false;
	if (toggle !== null && hasStaleToggleKey(toggle)) {
		storage.removeItem(toggleKey);
		removed = true;
	}
	for (const key of RETIRED_GLOBAL_SHORTCUT_KEYS) {
		const stored = storage.getItem(DEVICE_CONFIG_PREFIX + key);
		if (!stored) continue;
		console.info('[Shortcuts] removing retired global shortcut:', key);
		storage.removeItem(DEVICE_CONFIG_PREFIX + key);
		removed = true;
	}
	// The values removed above read as their defaults from now on, not
	// from the next focus of the window.
	if (removed) deviceConfig.refresh();
	if (deviceConfig.get('recording.method') !== 'native') {
		console.info('[Recording] using Native Mac Capture for desktop');
		deviceConfig.set('recording.method', 'native');
	}
}

// Workspace clean-ups, once the stored settings have loaded.
export async function cleanStaleSettings(workspace: Workspace, settings: SettingsStore): Promise<void> {
	try {
		await workspace.idb.whenLoaded;
	} catch {
		// Nothing stored was loaded, so nothing stale can be read.
		return;
	}
	if (settings.get('recording.mode') === 'vad') {
		console.info('[Recording] resetting stale hands-free mode to Press to Speak');
		settings.set('recording.mode', 'manual');
	}
	if (settings.get('shortcut.toggleVadRecording') === 'v') {
		console.info('[Shortcuts] removing stale local hands-free shortcut: v');
		settings.set('shortcut.toggleVadRecording', null);
	}
	for (const key of ['shortcut.openTransformationPicker', 'shortcut.runTransformationOnClipboard'] as const) {
		if (settings.get(key)) {
			console.info('[Shortcuts] removing retired local text rules shortcut:', key);
			settings.set(key, null);
		}
	}
}

// Hands-free recording is paused on the desktop: whenever the mode becomes
// "vad" it is set back to "manual". Returns the function that stops it.
export function keepHandsFreeOff(kv: KeyValue<SettingsDefinitions>, settings: SettingsStore): () => void {
	return kv.observe('recording.mode', (change) => {
		if (change.type === 'set' && change.value === 'vad') {
			console.info('[Recording] hands-free mode is paused on desktop; using Press to Speak');
			settings.set('recording.mode', 'manual');
		}
	});
}

export function markLegacyDatabaseMigrated(storage: Storage = window.localStorage): void {
	if (storage.getItem(DB_MIGRATION_FLAG) === null) storage.setItem(DB_MIGRATION_FLAG, 'done');
}
