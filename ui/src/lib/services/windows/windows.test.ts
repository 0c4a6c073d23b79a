import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import {
	ALWAYS_ON_TOP_OPTIONS,
	FLASH_MS,
	followAlwaysOnTopPolicy,
	followOverlayVisibility,
	mainWindowOnTop,
	onDictationPasted,
	sendDictationPasted,
	type AlwaysOnTop,
	type RuntimeStatus,
} from '.';

const STATUSES: RuntimeStatus[] = ['Idle', 'Recording', 'Transcribing', 'Pasting', 'Cooldown', 'Error'];

// The statuses under which each setting keeps the main window on top.
const ON_TOP: Record<AlwaysOnTop, RuntimeStatus[]> = {
	Always: STATUSES,
	'When Recording and Transcribing': ['Recording', 'Transcribing', 'Pasting'],
	'When Recording': ['Recording'],
	Never: [],
};

const SET_ON_TOP = 'plugin:window|set_always_on_top';

describe('always-on-top policy', () => {
	it.each(ALWAYS_ON_TOP_OPTIONS.flatMap((setting) => STATUSES.map((status) => [setting, status] as const)))(
		'%s while %s',
		(setting, status) => {
			expect(mainWindowOnTop(setting, status)).toBe(ON_TOP[setting].includes(status));
		},
	);

	let bridge: FakeBridge;
	beforeEach(() => {
		bridge = installFakeBridge();
		bridge.handle(SET_ON_TOP, null);
	});
	afterEach(() => vi.restoreAllMocks());

	const flags = () => bridge.callsOf(SET_ON_TOP);

	it('sets the main window flag at start and on every change, also when it keeps its value', () => {
		const setting = writable<AlwaysOnTop>('When Recording and Transcribing');
		const status = writable<RuntimeStatus>('Idle');
		const stop = followAlwaysOnTopPolicy({ setting, status });
		for (const next of ['Recording', 'Transcribing', 'Pasting', 'Idle'] as const) status.set(next);
		setting.set('Always');
		stop();
		status.set('Recording');
		expect(flags()).toEqual(
			[false, true, true, true, false, true].map((value) => ({ label: 'main', value })),
		);
	});

	it('with "Never", every status change sets the flag off', () => {
		const status = writable<RuntimeStatus>('Idle');
		followAlwaysOnTopPolicy({ setting: writable<AlwaysOnTop>('Never'), status });
		for (const next of STATUSES) status.set(next);
		expect(flags().map(({ value }) => value)).toEqual(Array(STATUSES.length).fill(false));
	});

	it('a failure is logged and the policy goes on', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		bridge.reject(SET_ON_TOP, 'window not found: main');
		const status = writable<RuntimeStatus>('Idle');
		followAlwaysOnTopPolicy({ setting: writable<AlwaysOnTop>('When Recording'), status });
		await vi.waitFor(() => expect(warn).toHaveBeenCalledWith(expect.stringContaining('window not found: main')));
		bridge.handle(SET_ON_TOP, null);
		status.set('Recording');
		expect(flags().at(-1)).toEqual({ label: 'main', value: true });
	});
});

describe('dictation-pasted', () => {
	it('is broadcast without a payload and heard until the listener is removed', async () => {
		const bridge = installFakeBridge();
		const heard = vi.fn();
		const unlisten = await onDictationPasted(heard);
		await sendDictationPasted();
		expect(bridge.emitted).toEqual([{ target: null, event: 'dictation-pasted', payload: undefined }]);
		expect(heard).toHaveBeenCalledTimes(1);
		await unlisten();
		await sendDictationPasted();
		expect(heard).toHaveBeenCalledTimes(1);
	});
});

describe('overlay visibility', () => {
	const COMPLETED = 'test:dictation-completed';
	const OVERLAY = ['plugin:window|show', 'plugin:window|hide'];
	let bridge: FakeBridge;
	beforeEach(() => {
		bridge = installFakeBridge();
		bridge.handle('plugin:window|get_all_windows', ['main', 'overlay']);
		for (const command of [...OVERLAY, SET_ON_TOP]) bridge.handle(command, null);
	});
	afterEach(() => vi.useRealTimers());
	const shown = () =>
		bridge.calls.filter((call) => OVERLAY.includes(call.command)).map((call) => `${call.command.split('|')[1]} ${call.args.label}`);

	// Nothing here knows which page the main window shows: the start-up runs
	// this for the window's whole life.
	it('shows the overlay while recording, transcribing and pasting, and hides it when the status ends', async () => {
		const status = writable<RuntimeStatus>('Idle');
		const stop = followOverlayVisibility({ status, completed: COMPLETED });
		for (const next of ['Recording', 'Transcribing', 'Pasting', 'Idle', 'Recording', 'Error'] as const) status.set(next);
		await vi.waitFor(() => expect(shown()).toEqual(['hide overlay', 'show overlay', 'hide overlay', 'show overlay', 'hide overlay']));
		expect(bridge.callsOf(SET_ON_TOP)).toEqual([
			{ label: 'overlay', value: true },
			{ label: 'overlay', value: true },
		]);
		stop();
		status.set('Recording');
		await Promise.resolve();
		expect(shown()).toHaveLength(5);
	});

	it('a completed dictation keeps it for the Pasted flash and tells the overlay; a second completion restarts the flash', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		const status = writable<RuntimeStatus>('Pasting');
		const stop = followOverlayVisibility({ status, completed: COMPLETED });
		window.dispatchEvent(new Event(COMPLETED));
		status.set('Idle');
		await vi.advanceTimersByTimeAsync(FLASH_MS - 100);
		window.dispatchEvent(new Event(COMPLETED));
		await vi.advanceTimersByTimeAsync(FLASH_MS - 100);
		expect(shown()).toEqual(['show overlay']);
		expect(bridge.emitted.map((event) => event.event)).toEqual(['dictation-pasted', 'dictation-pasted']);
		await vi.advanceTimersByTimeAsync(100);
		await vi.waitFor(() => expect(shown()).toEqual(['show overlay', 'hide overlay']));
		stop();
		window.dispatchEvent(new Event(COMPLETED));
		expect(bridge.emitted).toHaveLength(2);
	});
});
