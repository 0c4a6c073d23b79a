// The one-time move of settings left in local storage by earlier versions
// into the workspace and the device configuration. It runs in the main
// window only: two windows migrating at once would race on the same flag.
import type { Workspace } from './workspace';
import type { DeviceConfigStore } from './device-config.svelte';
import { deviceDefinitions, type DeviceKey } from './device-definitions';
import { LOCAL_SHORTCUT_COMMANDS, SETTINGS_DEFINITIONS, type SettingKey } from './settings-definitions';

export const SETTINGS_MIGRATION_FLAG = 'velloria:settings-migration';
export const LEGACY_SETTINGS_KEY = 'velloria-settings';
export const LEGACY_DEVICE_CONFIG_KEY = 'velloria-device-config';
export const LEGACY_DEVICE_KEY_PREFIX = 'velloria.device.';

type Conversion = (value: unknown) => unknown;

const unchanged: Conversion = (value) => value;

const wholeNumber: Conversion = (value) => {
	if (typeof value === 'number') return Number.isInteger(value) ? value : undefined;
	if (typeof value === 'string') {
		const parsed = Number.parseInt(value, 10);
		return Number.isNaN(parsed) ? undefined : parsed;
	}
	return undefined;
};

const decimal: Conversion = (value) => {
	if (typeof value === 'number') return value;
	if (typeof value === 'string') {
		const parsed = Number.parseFloat(value);
		return Number.isNaN(parsed) ? undefined : parsed;
	}
	return undefined;
};

const engine: Conversion = (value) => (value === 'parakeet' || value === 'moonshine' ? 'parakeet' : 'whispercpp');

export const LEGACY_SETTING_ROWS: readonly (readonly [oldKey: string, newKey: SettingKey, convert: Conversion])[] = [
	['sound.playOn.manual-start', 'sound.manualStart', unchanged],
	['sound.playOn.manual-stop', 'sound.manualStop', unchanged],
	['sound.playOn.manual-cancel', 'sound.manualCancel', unchanged],
	['sound.playOn.vad-start', 'sound.vadStart', unchanged],
	['sound.playOn.vad-capture', 'sound.vadCapture', unchanged],
	['sound.playOn.vad-stop', 'sound.vadStop', unchanged],
	['sound.playOn.transcriptionComplete', 'sound.transcriptionComplete', unchanged],
	['sound.playOn.transformationComplete', 'sound.transformationComplete', unchanged],
	['transcription.copyToClipboardOnSuccess', 'output.transcription.clipboard', unchanged],
	['transcription.writeToCursorOnSuccess', 'output.transcription.cursor', unchanged],
	['transcription.simulateEnterAfterOutput', 'output.transcription.enter', unchanged],
	['transformation.copyToClipboardOnSuccess', 'output.transformation.clipboard', unchanged],
	['transformation.writeToCursorOnSuccess', 'output.transformation.cursor', unchanged],
	['transformation.simulateEnterAfterOutput', 'output.transformation.enter', unchanged],
	['system.alwaysOnTop', 'ui.alwaysOnTop', unchanged],
	['database.recordingRetentionStrategy', 'retention.strategy', unchanged],
	['database.maxRecordingCount', 'retention.maxCount', wholeNumber],
	['recording.mode', 'recording.mode', unchanged],
	['transcription.selectedTranscriptionService', 'transcription.service', engine],
	['transcription.outputLanguage', 'transcription.language', unchanged],
	['transcription.prompt', 'transcription.prompt', unchanged],
	['transcription.temperature', 'transcription.temperature', decimal],
	['transcription.compressionEnabled', 'transcription.compressionEnabled', unchanged],
	['transcription.compressionOptions', 'transcription.compressionOptions', unchanged],
	['transformations.selectedTransformationId', 'transformation.selectedId', unchanged],
	...LOCAL_SHORTCUT_COMMANDS.map(
		(command) => [`shortcuts.local.${command}`, `shortcut.${command}` as SettingKey, unchanged] as const,
	),
];

const GLOBAL_SHORTCUT_COMMANDS = [
	'toggleManualRecording',
	'startManualRecording',
	'stopManualRecording',
	'cancelManualRecording',
	'toggleVadRecording',
	'startVadRecording',
	'stopVadRecording',
	'pushToTalk',
	'openTransformationPicker',
	'runTransformationOnClipboard',
];

export const LEGACY_DEVICE_KEYS: readonly DeviceKey[] = [
	'recording.method',
	'recording.native.deviceId',
	'recording.navigator.deviceId',
	'recording.ffmpeg.deviceId',
	'recording.navigator.bitrateKbps',
	'recording.native.outputFolder',
	'recording.native.sampleRate',
	'recording.ffmpeg.globalOptions',
	'recording.ffmpeg.inputOptions',
	'recording.ffmpeg.outputOptions',
	'transcription.whispercpp.modelPath',
	'transcription.parakeet.modelPath',
	...GLOBAL_SHORTCUT_COMMANDS.map((command) => `shortcuts.global.${command}` as DeviceKey),
];

// Only the defaults differ between systems, not what a key accepts.
const DEVICE_SCHEMAS = deviceDefinitions('linux');

// Earlier versions stored anything; a value the key does not accept is left
// behind rather than read later by code that trusts the store.
function accepted(schema: { safeParse(value: unknown): { success: boolean } }, what: string, value: unknown): boolean {
	if (schema.safeParse(value).success) return true;
	console.warn(`[settings-migration] ${what} holds a value its setting does not accept:`, value);
	return false;
}

export type MigrationOutcome = 'other-window' | 'already-done' | 'not-needed' | 'completed' | 'aborted';

type LegacyObject = Record<string, unknown>;

function readLegacyObject(storage: Storage, key: string): LegacyObject | null {
	const raw = storage.getItem(key);
	if (!raw) return null;
	try {
		const value: unknown = JSON.parse(raw);
		return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as LegacyObject) : null;
	} catch {
		return null;
	}
}

async function migrate(workspace: Workspace, deviceConfig: DeviceConfigStore, storage: Storage): Promise<MigrationOutcome> {
	if (storage.getItem(SETTINGS_MIGRATION_FLAG) !== null) return 'already-done';
	if (!storage.getItem(LEGACY_SETTINGS_KEY) && !storage.getItem(LEGACY_DEVICE_CONFIG_KEY)) {
		storage.setItem(SETTINGS_MIGRATION_FLAG, 'not-needed');
		return 'not-needed';
	}
	const legacySettings = readLegacyObject(storage, LEGACY_SETTINGS_KEY);
	const legacyDevice = readLegacyObject(storage, LEGACY_DEVICE_CONFIG_KEY);
	if (!legacySettings && !legacyDevice) {
		storage.setItem(SETTINGS_MIGRATION_FLAG, 'completed');
		return 'completed';
	}

	try {
		await workspace.whenReady;
	} catch (error) {
		console.warn('[settings-migration] whenReady failed, aborting:', error);
		return 'aborted';
	}

	const { kv } = workspace;
	workspace.batch(() => {
		for (const [oldKey, newKey, convert] of LEGACY_SETTING_ROWS) {
			try {
				const old = legacySettings?.[oldKey];
				if (old === null || old === undefined) continue;
				if (kv.get(newKey) !== SETTINGS_DEFINITIONS[newKey].defaultValue) continue;
				const value = convert(old);
				if (value === undefined) continue;
				if (!accepted(SETTINGS_DEFINITIONS[newKey].schema, `workspace key "${oldKey}"`, value)) continue;
				kv.set(newKey, value as never);
			} catch (error) {
				console.warn(`[settings-migration] workspace key "${oldKey}"`, error);
			}
		}
	});

	for (const key of LEGACY_DEVICE_KEYS) {
		try {
			if (storage.getItem(LEGACY_DEVICE_KEY_PREFIX + key) !== null) continue;
			const value = legacyDevice?.[key] ?? legacySettings?.[key];
			if (value === null || value === undefined) continue;
			if (!accepted(DEVICE_SCHEMAS[key].schema, `device key "${key}"`, value)) continue;
			const written = deviceConfig.set(key, value as never);
			if (written.error !== null) throw written.error;
		} catch (error) {
			console.warn(`[settings-migration] device key "${key}"`, error);
		}
	}

	storage.removeItem(LEGACY_SETTINGS_KEY);
	storage.removeItem(LEGACY_DEVICE_CONFIG_KEY);
	storage.setItem(SETTINGS_MIGRATION_FLAG, 'completed');
	return 'completed';
}

// One run at a time per storage: a second start while one is in flight
// joins it instead of migrating the same keys again.
const inFlight = new WeakMap<Storage, Promise<MigrationOutcome>>();

export function runLegacySettingsMigration(options: {
	windowLabel: string;
	workspace: Workspace;
	deviceConfig: DeviceConfigStore;
	storage?: Storage;
}): Promise<MigrationOutcome> {
	if (options.windowLabel !== 'main') return Promise.resolve('other-window');
	const storage = options.storage ?? window.localStorage;
	const running = inFlight.get(storage);
	if (running) return running;
	const run = migrate(options.workspace, options.deviceConfig, storage)
		.catch((error: unknown): MigrationOutcome => {
			console.warn('[settings-migration] failed, will retry at the next start:', error);
			return 'aborted';
		})
		.finally(() => inFlight.delete(storage));
	inFlight.set(storage, run);
	return run;
}
