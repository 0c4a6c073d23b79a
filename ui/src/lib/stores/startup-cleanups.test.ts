import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createWorkspace, type Workspace } from './workspace';
import { createSettings, type SettingsStore } from './settings.svelte';
import { createDeviceConfig, type DeviceConfigStore } from './device-config.svelte';
import {
	cleanStaleDeviceValues,
	cleanStaleSettings,
	hasStaleToggleKey,
	keepHandsFreeOff,
	markLegacyDatabaseMigrated,
} from './startup-cleanups';

const PREFIX = 'tovra.device.';
let workspace: Workspace;
let settings: SettingsStore;
let deviceConfig: DeviceConfigStore;
let counter = 0;

beforeEach(() => {
	localStorage.clear();
	vi.spyOn(console, 'info').mockImplementation(() => {});
	workspace = createWorkspace({ name: `cleanup-test-${++counter}-${Math.random()}` });
	settings = createSettings(workspace.kv);
});
afterEach(() => {
	settings.dispose();
	deviceConfig?.dispose();
	workspace.destroy();
	vi.restoreAllMocks();
});

describe('stale toggle shortcut', () => {
	it.each([
		['Command+Shift+Space', true],
		['Control+;', true],
		['Option+R', true],
		['Command+Option+R', true],
		['Command+Shift+F7', true],
		['Return', true],
		['Control+F5', true],
		['Command+Shift+F17', false],
		['Control+Shift+F8', false],
		['Option+Shift+R', false],
		['Command+Shift+F15', false],
	])('%s is stale: %s', (accelerator, stale) => {
		expect(hasStaleToggleKey(JSON.stringify(accelerator))).toBe(stale);
	});
});

describe('device clean-ups', () => {
	it('removes a stale toggle and retired shortcuts, keeps what the native side still reads, forces native capture', () => {
		localStorage.setItem(`${PREFIX}shortcuts.global.toggleManualRecording`, '"Command+Shift+Space"');
		localStorage.setItem(`${PREFIX}shortcuts.global.openTransformationPicker`, 'null');
		localStorage.setItem(`${PREFIX}shortcuts.global.startVadRecording`, '"Alt+V"');
		localStorage.setItem(`${PREFIX}shortcuts.global.pushToTalk`, '"Control+Space"');
		localStorage.setItem(`${PREFIX}shortcuts.global.cancelManualRecording`, '"Control+Escape"');
		localStorage.setItem(`${PREFIX}recording.method`, '"ffmpeg"');
		deviceConfig = createDeviceConfig('linux');
		cleanStaleDeviceValues(deviceConfig);
		for (const key of ['toggleManualRecording', 'openTransformationPicker', 'startVadRecording'])
			expect(localStorage.getItem(`${PREFIX}shortcuts.global.${key}`)).toBeNull();
		expect(deviceConfig.get('shortcuts.global.toggleManualRecording')).toBe('Control+Shift+F8');
		expect(deviceConfig.get('shortcuts.global.pushToTalk')).toBe('Control+Space');
		expect(deviceConfig.get('shortcuts.global.cancelManualRecording')).toBe('Control+Escape');
		expect(localStorage.getItem(`${PREFIX}recording.method`)).toBe('"native"');
	});

	it('keeps a toggle whose keys only resemble a stale one', () => {
		localStorage.setItem(`${PREFIX}shortcuts.global.toggleManualRecording`, '"Command+Shift+F17"');
		deviceConfig = createDeviceConfig('linux');
		cleanStaleDeviceValues(deviceConfig);
		expect(deviceConfig.get('shortcuts.global.toggleManualRecording')).toBe('Command+Shift+F17');
	});

	it('sets the legacy database flag once', () => {
		markLegacyDatabaseMigrated();
		expect(localStorage.getItem('velloria:db-migration')).toBe('done');
	});
});

describe('settings clean-ups', () => {
	it('resets stale hands-free settings and retired text-rule shortcuts once loaded', async () => {
		workspace.kv.set('recording.mode', 'vad');
		workspace.kv.set('shortcut.toggleVadRecording', 'v');
		workspace.kv.set('shortcut.openTransformationPicker', 't');
		workspace.kv.set('shortcut.pushToTalk', 'q');
		await cleanStaleSettings(workspace, settings);
		expect(workspace.kv.get('recording.mode')).toBe('manual');
		expect(workspace.kv.get('shortcut.toggleVadRecording')).toBeNull();
		expect(workspace.kv.get('shortcut.openTransformationPicker')).toBeNull();
		expect(workspace.kv.get('shortcut.pushToTalk')).toBe('q');
	});

	it('sets hands-free mode back to manual whenever a screen chooses it', () => {
		const stop = keepHandsFreeOff(workspace.kv, settings);
		settings.set('recording.mode', 'vad');
		expect(settings.get('recording.mode')).toBe('manual');
		expect(workspace.kv.get('recording.mode')).toBe('manual');
		stop();
		settings.set('recording.mode', 'vad');
		expect(settings.get('recording.mode')).toBe('vad');
	});
});
