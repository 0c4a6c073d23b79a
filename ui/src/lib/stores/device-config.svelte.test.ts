import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { z } from 'zod';
import { createDeviceConfig, type DeviceConfigStore } from './device-config.svelte';
import { createPersistedState } from './persisted.svelte';
import { onStoreFailure } from './store-failures';

const PREFIX = 'tovra.device.';
let stores: { dispose(): void }[] = [];

function deviceConfig(os = 'linux', storage: Storage = localStorage): DeviceConfigStore {
	const store = createDeviceConfig(os, { storage });
	stores.push(store);
	return store;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
	stores.forEach((store) => store.dispose());
	stores = [];
	vi.restoreAllMocks();
});

describe('device configuration reads', () => {
	it.each([
		['an empty storage', 'shortcuts.global.toggleManualRecording', null, 'Control+Shift+F8', false],
		['a bare word', 'recording.method', 'navigator', 'native', true],
		['the word in JSON quotes', 'recording.method', '"navigator"', 'navigator', false],
		['a number where text is expected', 'recording.native.sampleRate', '44100', '16000', true],
		['the text "null"', 'recording.native.deviceId', 'null', null, false],
		['a value outside the list', 'recording.navigator.bitrateKbps', '"100"', '128', true],
	])('%s: %s', (_case, key, stored, expected, warned) => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		if (stored !== null) localStorage.setItem(PREFIX + key, stored);
		expect(deviceConfig().get(key as never)).toEqual(expected);
		expect(warn.mock.calls.some(([text]) => text === `Invalid device config for "${key}", using default`)).toBe(warned);
	});

	it('the toggle default names Command on macOS', () => {
		expect(deviceConfig('macos').get('shortcuts.global.toggleManualRecording')).toBe('Command+Shift+F8');
		expect(deviceConfig('macos').get('recording.ffmpeg.inputOptions')).toBe('-f avfoundation');
	});
});

describe('device configuration writes', () => {
	it('stores JSON text; reset leaves every key stored', () => {
		const config = deviceConfig();
		config.update({ 'local.performanceProfile': 'apple-silicon-accuracy', 'recording.native.sampleRate': '48000' });
		expect(localStorage.getItem(`${PREFIX}local.performanceProfile`)).toBe('"apple-silicon-accuracy"');
		expect(localStorage.getItem(`${PREFIX}recording.native.sampleRate`)).toBe('"48000"');
		config.reset();
		expect(localStorage.getItem(`${PREFIX}recording.native.deviceId`)).toBe('null');
		expect(config.get('recording.native.sampleRate')).toBe('16000');
	});

	it('a write storage refuses changes neither storage nor the value, and is reported', () => {
		const failures: string[] = [];
		const stop = onStoreFailure((failure) => failures.push(`${failure.title}: ${failure.description}`));
		vi.spyOn(console, 'error').mockImplementation(() => {});
		let full = false;
		const storage = {
			getItem: (key: string) => localStorage.getItem(key),
			setItem(key: string, value: string) {
				if (full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
				localStorage.setItem(key, value);
			},
		} as Storage;
		const config = deviceConfig('linux', storage);
		config.set('transcription.whispercpp.modelPath', '/models/old.bin');
		full = true;
		const result = config.set('transcription.whispercpp.modelPath', '/models/new.bin');
		expect(result.error?.name).toBe('StorageWriteFailed');
		expect(config.get('transcription.whispercpp.modelPath')).toBe('/models/old.bin');
		expect(localStorage.getItem(`${PREFIX}transcription.whispercpp.modelPath`)).toBe('"/models/old.bin"');
		expect(failures).toEqual([
			'Error updating device config: Failed to store "transcription.whispercpp.modelPath": The quota has been exceeded.',
		]);
		stop();
	});
});

describe('other windows', () => {
	const storageEvent = (key: string | null, newValue: string | null) =>
		window.dispatchEvent(new StorageEvent('storage', { key, newValue, storageArea: localStorage }));

	it('follows storage events and focus re-reads', () => {
		const config = deviceConfig();
		localStorage.setItem(`${PREFIX}recording.method`, '"ffmpeg"');
		storageEvent(`${PREFIX}recording.method`, '"ffmpeg"');
		expect(config.get('recording.method')).toBe('ffmpeg');
		localStorage.removeItem(`${PREFIX}recording.method`);
		storageEvent(`${PREFIX}recording.method`, null);
		expect(config.get('recording.method')).toBe('native');
		localStorage.setItem(`${PREFIX}transcription.parakeet.modelPath`, '"/m"');
		expect(config.get('transcription.parakeet.modelPath')).toBe('');
		window.dispatchEvent(new Event('focus'));
		expect(config.get('transcription.parakeet.modelPath')).toBe('/m');
	});
});

describe('createPersistedState', () => {
	it('notifies watchers of changes only', () => {
		const state = createPersistedState({ key: 'ui.example', schema: z.number(), defaultValue: 1 });
		stores.push(state);
		const seen: number[] = [];
		state.watch((value) => seen.push(value));
		state.current = 2;
		state.set(2);
		localStorage.setItem('ui.example', '3');
		window.dispatchEvent(new StorageEvent('storage', { key: 'ui.example', newValue: '3', storageArea: localStorage }));
		expect(seen).toEqual([2, 3]);
		expect(state.get()).toBe(3);
	});
});
