import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import {
	ALWAYS_ON_TOP_OPTIONS,
	followAlwaysOnTopPolicy,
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
