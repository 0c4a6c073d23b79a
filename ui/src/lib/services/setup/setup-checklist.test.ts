import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { WHISPER_DIR, fakeDisk, parakeetPath, whisperModel } from '$lib/testing/fake-model-disk';
import { deviceConfig, settings } from '$lib/stores';
import { SetupChecklist } from './setup-checklist.svelte';

vi.mock('$lib/services/analytics/diag', () => ({ diag: vi.fn() }));
import { SETUP_COMPLETED_KEY, setupRequired } from './setup-record';

let fake: FakeBridge;
let disk: ReturnType<typeof fakeDisk>;
let navigate: ReturnType<typeof vi.fn<(path: string) => void>>;
let stop: (() => void) | undefined;
const trust = { trusted: true, relaunchRequired: false, didReset: false, needsUserApproval: false, recoveryState: 'trusted', buildSignature: 'b' };

function setUp(platformName = 'linux') {
	fake = installFakeBridge({ platform: platformName });
	disk = fakeDisk(fake);
	fake.handle('plugin:window|set_min_size', null);
	fake.handle('plugin:window|set_size', null);
	fake.handle('check_app_translocation', false);
	fake.handle('repair_accessibility_permissions_if_needed', trust);
	fake.handle('plugin:macos-permissions|check_accessibility_permission', true);
	fake.handle('plugin:macos-permissions|check_microphone_permission', true);
	fake.handle('plugin:macos-permissions|request_microphone_permission', true);
	fake.handle('get_fn_key_listener_readiness', { listenerReady: true });
	navigate = vi.fn<(path: string) => void>();
}

async function mounted() {
	const checklist = new SetupChecklist(navigate);
	stop = checklist.mount();
	await vi.waitFor(() => expect(checklist.microphoneStatus).not.toBe('checking'));
	return checklist;
}

function useWhisper(path: string, size?: number) {
	settings.set('transcription.service', 'whispercpp');
	deviceConfig.set('transcription.whispercpp.modelPath', path);
	if (size !== undefined) disk.put(path, size);
}

beforeEach(() => {
	setUp();
	localStorage.clear();
	deviceConfig.set('transcription.parakeet.modelPath', '');
	useWhisper('');
});

afterEach(() => {
	stop?.();
	stop = undefined;
});

const tiny = whisperModel('tiny.en');
const tinyPath = `${WHISPER_DIR}/${tiny.file.filename}`;

describe('set-up checklist', () => {
	it('goes to the translocation warning before any repair is sent', async () => {
		fake.handle('check_app_translocation', true);
		const checklist = new SetupChecklist(navigate);
		stop = checklist.mount();
		await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith('/macos-translocation-warning'));
		expect(fake.callsOf('repair_accessibility_permissions_if_needed')).toEqual([]);
		expect(fake.callsOf('plugin:macos-permissions|check_microphone_permission')).toEqual([]);
	});

	it('keeps Accessibility needed while a restart is owed, whatever the check says', async () => {
		fake.handle('repair_accessibility_permissions_if_needed', { ...trust, trusted: false, relaunchRequired: true });
		const checklist = await mounted();
		await checklist.pollBoth();
		expect(fake.callsOf('repair_accessibility_permissions_if_needed')).toEqual([{ prompt: false }]);
		expect(checklist.accessibilityStatus).toBe('needed');
		expect(checklist.relaunchRequired).toBe(true);
		expect(fake.callsOf('plugin:macos-permissions|check_accessibility_permission')).toEqual([]);
	});

	it('on Linux checks again instead of opening System Settings, and says what failed', async () => {
		fake.handle('repair_accessibility_permissions_if_needed', { ...trust, trusted: false, recoveryState: 'untrusted' });
		fake.handle('plugin:macos-permissions|check_accessibility_permission', false);
		fake.handle('plugin:macos-permissions|check_microphone_permission', false);
		fake.handle('plugin:macos-permissions|request_microphone_permission', false);
		const checklist = await mounted();
		expect(checklist.accessibilityHint).toMatch(/X11 session/);
		await checklist.openAccessibilitySettings();
		await checklist.allowMicrophone();
		expect(fake.callsOf('repair_accessibility_permissions_if_needed')).toEqual([{ prompt: false }, { prompt: true }]);
		expect(fake.callsOf('open_mac_privacy_pane')).toEqual([]);
		expect(checklist.microphoneStatus).toBe('needed');
		expect(checklist.openingSettings || checklist.requestingMicrophone).toBe(false);
	});

	it('on macOS opens the Accessibility pane, and a pane that fails to open falls back to the manual hint', async () => {
		setUp('macos');
		fake.handle('repair_accessibility_permissions_if_needed', { ...trust, trusted: false });
		fake.reject('open_mac_privacy_pane', 'Failed to open macOS System Settings');
		const checklist = await mounted();
		await checklist.openAccessibilitySettings();
		expect(fake.callsOf('open_mac_privacy_pane')).toEqual([{ pane: 'Privacy_Accessibility' }]);
		expect(checklist.accessibilityHint).toBe(
			'Open System Settings > Privacy & Security > Accessibility, then enable Tovra.',
		);
	});

	it.each([
		['a catalogue file at 89 %', () => useWhisper(tinyPath, Math.floor(tiny.sizeBytes * 0.89)),
			'The selected Whisper model file looks incomplete. Download or select a model before starting.'],
		['a catalogue file at 90 %', () => useWhisper(tinyPath, Math.ceil(tiny.sizeBytes * 0.9)), ''],
		['a Parakeet folder without vocab.txt', () => {
			settings.set('transcription.service', 'parakeet');
			deviceConfig.set('transcription.parakeet.modelPath', parakeetPath);
			disk.putParakeet('vocab.txt');
		}, 'Missing model file: vocab.txt Download or select a model before starting.'],
		['a model file picked by hand', () => useWhisper('/home/me/models/my-finetune.bin', 1000), ''],
		['a hand-picked path that is gone', () => useWhisper('/home/me/models/gone.bin'),
			'The selected model path does not exist. Download or select a model before starting.'],
	])('readiness with %s', async (_name, arrange, message) => {
		arrange();
		const checklist = await mounted();
		expect(checklist.modelReady).toBe(true);
		await checklist.finish();
		expect(checklist.preflightMessage).toBe(message);
		expect(localStorage.getItem(SETUP_COMPLETED_KEY) !== null).toBe(message === '');
		expect(navigate.mock.calls).toEqual(message === '' ? [['/']] : []);
		expect(checklist.checkingReadiness).toBe(false);
	});

	it('does not finish while a step is open, nor while the key listener is not running', async () => {
		const checklist = await mounted();
		await checklist.finish();
		expect(fake.callsOf('get_fn_key_listener_readiness')).toEqual([]);
		useWhisper(tinyPath, tiny.sizeBytes);
		fake.handle('get_fn_key_listener_readiness', { listenerReady: false, message: 'Accessibility is not trusted by macOS yet' });
		await checklist.finish();
		expect(checklist.preflightMessage).toBe('Accessibility is not trusted by macOS yet');
		fake.handle('get_fn_key_listener_readiness', { listenerReady: false });
		await checklist.finish();
		expect(checklist.preflightMessage).toBe('Tovra is not receiving the Right Ctrl key yet. Check keyboard access again.');
		expect(localStorage.getItem(SETUP_COMPLETED_KEY)).toBeNull();
		expect(navigate).not.toHaveBeenCalled();
	});

	it('a failed readiness call asks to reopen the app', async () => {
		useWhisper(tinyPath, tiny.sizeBytes);
		fake.reject('get_fn_key_listener_readiness', 'boom');
		const checklist = await mounted();
		await checklist.finish();
		expect(checklist.preflightMessage).toBe('Tovra could not complete its readiness check. Quit and reopen the app.');
	});
});

describe('setupRequired', () => {
	it.each([
		['', null, true],
		['/m/ggml-tiny.en.bin', null, true],
		['', '2025-01-01T00:00:00.000Z', true],
		['/m/ggml-tiny.en.bin', '2025-01-01T00:00:00.000Z', false],
	])('model path "%s", finished at %s: %s', (modelPath, completedAt, required) => {
		if (completedAt) localStorage.setItem(SETUP_COMPLETED_KEY, completedAt);
		expect(setupRequired(modelPath)).toBe(required);
	});
});
