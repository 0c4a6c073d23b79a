import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { notificationLog } from '$lib/services/notification-log.svelte';
import { deviceConfig, recordings, settings } from '$lib/stores';
import {
	chooseClipboardBehavior,
	choosePerformanceProfile,
	clearCaptures,
	englishOnlyWarning,
	resetAllSettings,
	selectedEngine,
} from './settings-actions';
import { clearDiagnosticsLog } from './diagnostics';
import { isOpenableAddress, openExternal } from './external-link';
import { isActiveEntry, SETTINGS_SIDEBAR } from './sidebar';
import { performanceProfileOptions } from './options';

let bridge: FakeBridge;
const lastNotice = () => notificationLog.logs.at(-1);

beforeEach(() => {
	bridge = installFakeBridge();
	bridge.handle('plugin:notification|is_permission_granted', true);
	bridge.handle('plugin:notification|notify', null);
	bridge.handle('plugin:notification|get_active', []);
	notificationLog.clearLogs();
	settings.reset();
	deviceConfig.reset();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	vi.restoreAllMocks();
	delete window.__TOVRA_IPC__;
});

describe('paired writes', () => {
	it.each([
		['preserve', false],
		['replace', true],
		['ask', true],
	] as const)('clipboard behaviour %s sets the clipboard flag to %s', (value, flag) => {
		chooseClipboardBehavior(value);
		expect(settings.get('output.transcription.clipboardBehavior')).toBe(value);
		expect(settings.get('output.transcription.clipboard')).toBe(flag);
	});

	it('a profile stores its sample rate', () => {
		choosePerformanceProfile('apple-silicon-accuracy');
		expect(deviceConfig.get('recording.native.sampleRate')).toBe('48000');
		choosePerformanceProfile('balanced');
		expect([deviceConfig.get('local.performanceProfile'), deviceConfig.get('recording.native.sampleRate')]).toEqual(['balanced', '16000']);
	});
});

describe('performance profiles', () => {
	it('on Linux no profile claims a capture rate other than the 16 kHz the recorder uses', () => {
		const linux = performanceProfileOptions('linux');
		expect(linux.map((option) => option.description).join(' ')).not.toMatch(/Captures at 48/);
		expect(linux.find((option) => option.value === 'apple-silicon-accuracy')?.description).toBe(
			'Stores a 48 kHz preference; recordings on this system stay at 16 kHz, the rate the speech models use.',
		);
		expect(performanceProfileOptions('macos')[2].description).toBe(
			'For M-series Mac mini, MacBook Pro, and Mac Studio workflows.',
		);
	});
});

describe('engine and English-only warning', () => {
	it('an engine name that is not valid reads as the defaults table engine', () => {
		expect(selectedEngine('moonshine')).toBe('parakeet');
		expect(selectedEngine('whispercpp')).toBe('whispercpp');
	});

	it.each([
		['whispercpp', '/m/ggml-base.en.bin', 'hi', false, 'ggml-base.en.bin'],
		['whispercpp', '/m/ggml-base.en.bin', 'en', true, 'ggml-base.en.bin'],
		['whispercpp', '/m/ggml-base.en.bin', 'auto', false, null],
		['whispercpp', '/m/ggml-base.bin', 'hi', false, null],
		['parakeet', '/m/ggml-base.en.bin', 'hi', false, null],
		// An invalid engine is the default engine (Parakeet), not Whisper.
		['bogus', '/m/ggml-base.en.bin', 'hi', false, null],
	])('%s %s %s translate=%s', (engine, modelPath, language, translate, file) => {
		expect(englishOnlyWarning({ engine, modelPath, language, translate })?.file ?? null).toBe(file);
	});
});

describe('reset and clears report failures', () => {
	it('reset restores both stores and announces success', async () => {
		settings.set('ui.theme', 'dark');
		deviceConfig.set('recording.native.deviceId', 'USB mic');
		await resetAllSettings();
		expect(settings.get('ui.theme')).toBe('pastel');
		expect(deviceConfig.get('recording.native.deviceId')).toBeNull();
		expect(lastNotice()).toMatchObject({ variant: 'success', title: 'Settings reset' });
	});

	it('a reset that storage refuses says so instead of success', async () => {
		vi.spyOn(deviceConfig, 'reset').mockReturnValue({
			data: null,
			error: { name: 'StorageWriteFailed', message: 'quota exceeded' } as never,
		});
		await resetAllSettings();
		expect(lastNotice()).toMatchObject({ variant: 'error', title: 'Failed to reset settings', description: 'quota exceeded' });
	});

	it('a capture that cannot be removed is reported', async () => {
		vi.spyOn(recordings, 'sorted', 'get').mockReturnValue([{ id: 'a' }] as never);
		vi.spyOn(recordings, 'delete').mockImplementation(() => {
			throw new Error('disk gone');
		});
		await clearCaptures();
		expect(lastNotice()).toMatchObject({ variant: 'error', title: 'Failed to clear captures' });
	});

	it('a diagnostics clear that fails never shows success', async () => {
		bridge.handle('get_local_analytics_log_path', '/d/diagnostics/local-analytics.jsonl');
		bridge.handle('get_local_analytics_directory_path', '/d/diagnostics');
		bridge.reject('clear_local_analytics_log', 'Permission denied');
		await clearDiagnosticsLog();
		expect(lastNotice()).toMatchObject({ variant: 'error', title: 'Failed to clear local diagnostics log', description: 'Permission denied' });
		bridge.handle('clear_local_analytics_log', null);
		await clearDiagnosticsLog();
		expect(lastNotice()).toMatchObject({ variant: 'success', title: 'Cleared local diagnostics log' });
	});
});

describe('links and sidebar', () => {
	it.each([
		['https://svelte.dev/', true],
		['mailto:hello@tovra.app', true],
		['file:///etc/passwd', false],
		['javascript:alert(1)', false],
		['/usr/bin/xterm', false],
	])('%s openable: %s', async (address, ok) => {
		expect(isOpenableAddress(address)).toBe(ok);
		bridge.handle('plugin:opener|open_url', null);
		await openExternal(address);
		expect(bridge.callsOf('plugin:opener|open_url')).toEqual(ok ? [{ url: address }] : []);
	});

	it.each([
		['/settings', 'General'],
		['/settings/shortcuts/local', 'Keyboard'],
		['/settings/system', 'Privacy & System'],
		['/settings/recording/', 'Dictation'],
	])('%s marks %s', (path, title) => {
		expect(SETTINGS_SIDEBAR.filter((entry) => isActiveEntry(entry, path)).map((entry) => entry.title)).toEqual([title]);
	});
});
