import { markSetupCompleted, SETUP_COMPLETED_KEY } from '$lib/services/setup/setup-record';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeDesktop, LISTENER_NOT_READY, LISTENER_READY } from '$lib/testing/fake-desktop';
import { globalShortcutManager } from '$lib/services/shortcuts/global-shortcut-manager';
import { toast } from '$lib/services/toast';
import { deviceConfig } from '$lib/stores';
import { createApplicationStartup } from './app-startup';
import { POLL_ESCALATION_MS, POLL_INTERVAL_MS, startAccessibilityRegistration } from './permission-registrations';

const notify = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('$lib/rpc', () => ({ rpc: { notify } }));
vi.mock('$lib/rpc/notify', () => ({ notify }));
vi.mock('$lib/rpc/notify', () => ({ notify }));

const READY = LISTENER_READY;
const NOT_READY = LISTENER_NOT_READY;

let bridge: FakeBridge;
let stops: (() => void)[] = [];

let plugin: ReturnType<typeof installFakeDesktop>['shortcuts'];

function desktop(label: string) {
	({ bridge, shortcuts: plugin } = installFakeDesktop({ label }));
}

function start(label: string, path = '/') {
	const goto = vi.fn(async () => {});
	const startup = createApplicationStartup({ windowLabel: label, pathname: () => path, goto });
	stops.push(startup.mount());
	return goto;
}

const settle = (ms = 50) => new Promise((resolve) => setTimeout(resolve, ms));
const commands = () => bridge.calls.map((call) => call.command).filter((command) => command !== 'log_local_analytics_event');

beforeEach(async () => {
	localStorage.clear();
	deviceConfig.refresh();
	delete window.commands;
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	desktop('main');
	await globalShortcutManager.unregisterAll();
});
afterEach(async () => {
	stops.forEach((stop) => stop());
	stops = [];
	vi.useRealTimers();
	await settle(0);
	vi.restoreAllMocks();
});

describe('the start-up of a window load', () => {
	it('the overlay mirrors the runtime status and does nothing else', async () => {
		desktop('overlay');
		deviceConfig.set('transcription.parakeet.modelPath', '/models/parakeet');
		markSetupCompleted();
		const goto = start('overlay');
		await settle();
		expect(commands()).toEqual(['get_dictation_runtime_state']);
		expect(window.commands).toBeUndefined();
		expect(goto).not.toHaveBeenCalled();
		expect(bridge.listenerCount('dictation:state-changed')).toBe(1);
		expect(bridge.listenerCount('tovra://dictation_state')).toBe(0);
	});

	it('main: a configured model lets the readiness check start the listener, and the announcements are mirrored', async () => {
		deviceConfig.set('transcription.parakeet.modelPath', '/models/parakeet');
		markSetupCompleted();
		const goto = start('main');
		await settle();
		expect(goto).not.toHaveBeenCalled();
		expect(window.commands && Object.keys(window.commands)).toContain('toggleManualRecording');
		expect(bridge.callsOf('get_fn_key_listener_readiness')).toEqual([{}]);
		expect(bridge.callsOf('repair_accessibility_permissions_if_needed')).toEqual([]);
		expect(bridge.callsOf('write_runtime_config')[0].config).toMatchObject({ parakeetModelPath: '/models/parakeet' });

		for (const status of ['Recording', 'Processing', 'Pasting', 'Completed'])
			bridge.fire('tovra://dictation_state', { status, text: null, error: null });
		await settle();
		expect(bridge.callsOf('set_dictation_runtime_state').map((args) => args.status)).toEqual([
			'Recording',
			'Transcribing',
			'Pasting',
			'Idle',
		]);
	});

	it('main: no model path diverts to set-up and starts no permission checks', async () => {
		const goto = start('main');
		await settle();
		expect(goto).toHaveBeenCalledWith('/setup', { replaceState: true });
		expect(bridge.callsOf('get_fn_key_listener_readiness')).toEqual([]);
		expect(bridge.callsOf('plugin:macos-permissions|check_microphone_permission')).toEqual([]);
		expect(bridge.callsOf('write_runtime_config')).toHaveLength(1);
	});

	it('main: global shortcuts wait for the native reload and skip what it registered', async () => {
		deviceConfig.set('shortcuts.global.startManualRecording', 'Control+Shift+F10');
		let answer!: (value: unknown) => void;
		bridge.handle('reload_native_global_shortcuts', () => new Promise((resolve) => (answer = resolve)));
		start('main');
		await settle();
		expect(bridge.callsOf('plugin:global-shortcut|register')).toEqual([]);
		answer({ registered: [{ commandId: 'toggleManualRecording', accelerator: 'Control+Shift+F8' }], failed: [] });
		await settle();
		expect(bridge.callsOf('plugin:global-shortcut|register').map((args) => args.shortcuts)).toEqual([['Control+Shift+F10']]);
		// The watcher's first sync finds the settings written: no second
		// write, no second reload.
		await settle(150);
		expect(bridge.callsOf('write_runtime_config')).toHaveLength(1);
		expect(bridge.callsOf('reload_native_global_shortcuts')).toHaveLength(1);
	});

	it('main: duplicate global shortcuts go back to their defaults before any is registered', async () => {
		deviceConfig.set('transcription.parakeet.modelPath', '/models/parakeet');
		markSetupCompleted();
		deviceConfig.set('shortcuts.global.startManualRecording', 'Control+Shift+F10');
		deviceConfig.set('shortcuts.global.stopManualRecording', 'Control+Shift+F10');
		start('main');
		await vi.waitFor(() => expect(notify.success).toHaveBeenCalledWith(expect.objectContaining({ title: 'Shortcuts reset' })));
		await settle();
		expect(bridge.callsOf('plugin:global-shortcut|register')).toEqual([]);
		expect(plugin.isHeld('Control+Shift+F10')).toBe(false);
		expect(bridge.callsOf('write_runtime_config')[0].config).toMatchObject({
			shortcuts: { toggleManualRecording: 'Control+Shift+F8', startManualRecording: null, stopManualRecording: null },
		});
	});

	it('main: a model without the finished set-up record still goes to set-up', async () => {
		deviceConfig.set('transcription.parakeet.modelPath', '/models/parakeet');
		localStorage.removeItem(SETUP_COMPLETED_KEY);
		const goto = start('main');
		await settle();
		expect(goto).toHaveBeenCalledWith('/setup', { replaceState: true });
	});

	it('a layout gone before its listeners arrive leaves none behind', async () => {
		deviceConfig.set('transcription.parakeet.modelPath', '/models/parakeet');
		markSetupCompleted();
		start('main');
		stops.pop()!();
		await settle();
		expect(bridge.listenerCount('dictation:state-changed')).toBe(0);
		expect(bridge.listenerCount('tovra://dictation_state')).toBe(0);
		expect(bridge.listenerCount('dictation:audio-ready')).toBe(0);
		expect(bridge.callsOf('get_fn_key_listener_readiness')).toEqual([]);
	});
});

describe('the accessibility registration', () => {
	it.each([
		['macOS', true, 1],
		['Linux', false, 0],
	])('%s: polls every second until the listener is ready; the escalation shows once', async (_os, showToasts, escalations) => {
		vi.useFakeTimers();
		const show = vi.spyOn(toast, 'show');
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.handle('get_fn_key_listener_readiness', NOT_READY);
		stops.push(startAccessibilityRegistration({ pathname: () => '/', goto: vi.fn(async () => {}), showToasts }));
		await vi.advanceTimersByTimeAsync(0);
		expect(bridge.callsOf('repair_accessibility_permissions_if_needed')).toEqual([{}]);
		expect(bridge.callsOf('get_fn_key_listener_readiness')).toHaveLength(0);
		await vi.advanceTimersByTimeAsync(POLL_ESCALATION_MS + 5 * POLL_INTERVAL_MS);
		expect(bridge.callsOf('get_fn_key_listener_readiness')).toHaveLength(25);
		const titles = () => show.mock.calls.map(([entry]) => entry.title);
		expect(titles().filter((title) => title === 'Already enabled in System Settings?')).toHaveLength(escalations);

		bridge.handle('get_fn_key_listener_readiness', READY);
		await vi.advanceTimersByTimeAsync(10 * POLL_INTERVAL_MS);
		expect(bridge.callsOf('get_fn_key_listener_readiness')).toHaveLength(26);
		expect(titles()).toEqual(
			showToasts ? ['Accessibility access needed', 'Already enabled in System Settings?', 'Accessibility permission granted'] : [],
		);
	});

	it('a failed readiness check counts as not ready and the polling goes on; the stop ends it', async () => {
		vi.useFakeTimers();
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.reject('get_fn_key_listener_readiness', 'Failed to lock listener: poisoned');
		const stop = startAccessibilityRegistration({ pathname: () => '/', goto: vi.fn(async () => {}), showToasts: false });
		await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS);
		expect(bridge.callsOf('get_fn_key_listener_readiness')).toHaveLength(3);
		stop();
		await vi.advanceTimersByTimeAsync(5 * POLL_INTERVAL_MS);
		expect(bridge.callsOf('get_fn_key_listener_readiness')).toHaveLength(3);
	});
});
