import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createWorkspace, type Workspace } from './workspace';
import { createDeviceConfig, type DeviceConfigStore } from './device-config.svelte';
import { runLegacySettingsMigration, SETTINGS_MIGRATION_FLAG } from './legacy-settings-migration';

let workspace: Workspace;
let deviceConfig: DeviceConfigStore;
let counter = 0;

beforeEach(() => {
	localStorage.clear();
	workspace = createWorkspace({ name: `migration-test-${++counter}-${Math.random()}` });
	deviceConfig = createDeviceConfig('linux');
});
afterEach(() => {
	workspace.destroy();
	deviceConfig.dispose();
	vi.restoreAllMocks();
});

const migrate = (windowLabel = 'main') => runLegacySettingsMigration({ windowLabel, workspace, deviceConfig });

describe('legacy settings migration', () => {
	it.each([
		['database.maxRecordingCount', '25', 'retention.maxCount', 25],
		['database.maxRecordingCount', 25.5, 'retention.maxCount', 100],
		['database.maxRecordingCount', 'many', 'retention.maxCount', 100],
		['transcription.selectedTranscriptionService', 'moonshine', 'transcription.service', 'parakeet'],
		['transcription.selectedTranscriptionService', 'openai', 'transcription.service', 'whispercpp'],
		['transcription.temperature', '0.3x', 'transcription.temperature', 0.3],
		['sound.playOn.manual-start', false, 'sound.manualStart', false],
		['shortcuts.local.pushToTalk', 'Shift+P', 'shortcut.pushToTalk', 'Shift+P'],
		['system.alwaysOnTop', null, 'ui.alwaysOnTop', 'Never'],
	] as const)('old %s = %j gives %s', async (oldKey, value, newKey, expected) => {
		localStorage.setItem('velloria-settings', JSON.stringify({ [oldKey]: value }));
		expect(await migrate()).toBe('completed');
		expect(workspace.kv.get(newKey)).toEqual(expected);
		expect(localStorage.getItem('velloria-settings')).toBeNull();
		expect(localStorage.getItem(SETTINGS_MIGRATION_FLAG)).toBe('completed');
	});

	it('keeps a value the user has already changed', async () => {
		await workspace.whenReady;
		workspace.kv.set('sound.manualStart', false);
		localStorage.setItem('velloria-settings', JSON.stringify({ 'sound.playOn.manual-start': true }));
		await migrate();
		expect(workspace.kv.get('sound.manualStart')).toBe(false);
	});

	it('moves device keys, from the device object first, and skips keys stored per key', async () => {
		localStorage.setItem(
			'velloria-settings',
			JSON.stringify({ 'transcription.whispercpp.modelPath': '/from/settings', 'recording.ffmpeg.deviceId': 'mic' }),
		);
		localStorage.setItem(
			'velloria-device-config',
			JSON.stringify({ 'transcription.whispercpp.modelPath': '/from/device', 'transcription.parakeet.modelPath': '/p' }),
		);
		localStorage.setItem('velloria.device.transcription.parakeet.modelPath', '"/old"');
		await migrate();
		expect(deviceConfig.get('transcription.whispercpp.modelPath')).toBe('/from/device');
		expect(deviceConfig.get('recording.ffmpeg.deviceId')).toBe('mic');
		expect(deviceConfig.get('transcription.parakeet.modelPath')).toBe('');
		expect(localStorage.getItem('velloria-device-config')).toBeNull();
	});

	it('leaves behind values their settings do not accept', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		localStorage.setItem('velloria-settings', JSON.stringify({ 'recording.mode': 'dictaphone', 'transcription.prompt': 'names' }));
		localStorage.setItem(
			'velloria-device-config',
			JSON.stringify({ 'transcription.whispercpp.modelPath': 5, 'recording.native.sampleRate': 44100, 'recording.native.deviceId': 'mic' }),
		);
		expect(await migrate()).toBe('completed');
		expect(workspace.kv.get('transcription.prompt')).toBe('names');
		expect(workspace.ydoc.getArray('kv').toArray().map((entry) => (entry as { key: string }).key)).toEqual(['transcription.prompt']);
		expect(deviceConfig.get('recording.native.deviceId')).toBe('mic');
		expect(deviceConfig.get('transcription.whispercpp.modelPath')).toBe('');
		expect(deviceConfig.get('recording.native.sampleRate')).toBe('16000');
		expect(localStorage.getItem('tovra.device.transcription.whispercpp.modelPath')).toBeNull();
		expect(warn).toHaveBeenCalledWith(
			'[settings-migration] device key "transcription.whispercpp.modelPath" holds a value its setting does not accept:',
			5,
		);
	});

	it.each([
		['nothing stored', null, null, 'not-needed', true],
		['both unparsable', '{oops', '[1, 2]', 'completed', false],
	])('%s sets the flag to %s', async (_case, settings, device, flag, removed) => {
		if (settings) localStorage.setItem('velloria-settings', settings);
		if (device) localStorage.setItem('velloria-device-config', device);
		expect(await migrate()).toBe(flag);
		expect(localStorage.getItem(SETTINGS_MIGRATION_FLAG)).toBe(flag);
		expect(localStorage.getItem('velloria-settings') === null).toBe(removed);
	});

	it('aborts without a flag when the workspace fails to open, and runs again later', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		vi.spyOn(indexedDB, 'open').mockImplementation(() => {
			throw new DOMException('refused', 'UnknownError');
		});
		workspace.destroy();
		workspace = createWorkspace({ name: `migration-refused-${counter}` });
		localStorage.setItem('velloria-settings', JSON.stringify({ 'recording.mode': 'upload' }));
		expect(await migrate()).toBe('aborted');
		expect(warn).toHaveBeenCalledWith('[settings-migration] whenReady failed, aborting:', expect.anything());
		expect(localStorage.getItem(SETTINGS_MIGRATION_FLAG)).toBeNull();
		expect(localStorage.getItem('velloria-settings')).not.toBeNull();
	});

	it('runs in the main window only, once, even when started twice at the same moment', async () => {
		localStorage.setItem('velloria-settings', JSON.stringify({ 'recording.mode': 'upload' }));
		expect(await migrate('overlay')).toBe('other-window');
		expect(localStorage.getItem(SETTINGS_MIGRATION_FLAG)).toBeNull();
		const set = vi.spyOn(workspace.kv, 'set');
		const [first, second] = await Promise.all([migrate(), migrate()]);
		expect([first, second]).toEqual(['completed', 'completed']);
		expect(set).toHaveBeenCalledTimes(1);
		expect(await migrate()).toBe('already-done');
		expect(workspace.kv.get('recording.mode')).toBe('upload');
	});
});
