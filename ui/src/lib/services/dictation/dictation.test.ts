import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { DICTATION_STATE_EVENT, handleDictationState, PIPELINE_EVENTS, recordingPipeline } from './pipeline';
import { createDictationRuntime, RUNTIME_STATE_CHANGED, type DictationRuntimeSnapshot } from './runtime.svelte';

const notify = vi.hoisted(() => ({ error: vi.fn() }));
vi.mock('$lib/rpc/notify', () => ({ notify }));

let bridge: FakeBridge;
let completions: number;
const countCompletion = () => completions++;

// The native side's answer: the new snapshot.
function answerSetStatus(target: FakeBridge) {
	target.handle('set_dictation_runtime_state', ({ status, message }: Record<string, unknown>) => ({
		status,
		message,
		updatedAtMs: 1,
	}));
}

beforeEach(() => {
	bridge = installFakeBridge();
	answerSetStatus(bridge);
	notify.error.mockReset();
	completions = 0;
	window.removeEventListener(PIPELINE_EVENTS.COMPLETE, countCompletion);
	window.addEventListener(PIPELINE_EVENTS.COMPLETE, countCompletion);
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('handleDictationState', () => {
	it.each([
		['Recording', null, { status: 'Recording', message: 'Listening' }, 0, null],
		['Processing', null, { status: 'Transcribing', message: 'Transcribing locally' }, 0, null],
		['Pasting', 'Hello.', { status: 'Pasting', message: 'Writing at cursor' }, 0, null],
		['Completed', 'Hello.', { status: 'Idle', message: 'Ready' }, 1, null],
		['Idle', null, { status: 'Idle', message: 'Ready' }, 0, null],
		['Error', 'no model', { status: 'Error', message: 'no model' }, 0, 'no model'],
		['Error', '', { status: 'Error', message: 'Unknown dictation error' }, 0, 'An error occurred during dictation'],
		['Error', null, { status: 'Error', message: 'Unknown dictation error' }, 0, 'An error occurred during dictation'],
		['Warming', null, null, 0, null],
	])('%s (%s)', async (status, text, expected, completed, notified) => {
		const runtime = createDictationRuntime();
		const error = status === 'Error' ? text : null;
		handleDictationState({ status, text: status === 'Error' ? null : text, error }, runtime);
		await settle();
		expect(bridge.callsOf('set_dictation_runtime_state')).toEqual(expected ? [expected] : []);
		if (expected) expect(runtime.snapshot).toMatchObject(expected);
		expect(completions).toBe(completed);
		expect(notify.error.mock.calls).toEqual(
			notified ? [[{ title: 'Dictation Error', description: notified }]] : [],
		);
	});

	it('sends one change at a time, in the order of the announcements', async () => {
		const runtime = createDictationRuntime();
		const answers: ((snapshot: DictationRuntimeSnapshot) => void)[] = [];
		bridge.handle('set_dictation_runtime_state', () => new Promise((resolve) => answers.push(resolve)));
		for (const status of ['Recording', 'Processing', 'Pasting', 'Completed'])
			handleDictationState({ status, text: null, error: null }, runtime);
		await settle();
		// The second is held back until the first has been answered.
		expect(bridge.callsOf('set_dictation_runtime_state').map((args) => args.status)).toEqual(['Recording']);
		for (const expected of ['Transcribing', 'Pasting', 'Idle']) {
			answers.shift()!({ status: 'Recording', message: null, updatedAtMs: 1 });
			await settle();
			expect(bridge.callsOf('set_dictation_runtime_state').at(-1)?.status).toBe(expected);
		}
		answers.shift()!({ status: 'Idle', message: 'Ready', updatedAtMs: 2 });
		await settle();
		expect(runtime.snapshot).toEqual({ status: 'Idle', message: 'Ready', updatedAtMs: 2 });
	});

	it('a refused change leaves the snapshot and does not stop the next one', async () => {
		const runtime = createDictationRuntime();
		bridge.reject('set_dictation_runtime_state', 'Failed to lock dictation runtime: poisoned');
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		await runtime.setStatus('Recording', 'Listening');
		expect(runtime.snapshot.status).toBe('Idle');
		answerSetStatus(bridge);
		await runtime.setStatus('Pasting', 'Writing at cursor');
		expect(runtime.snapshot).toMatchObject({ status: 'Pasting', message: 'Writing at cursor' });
		warn.mockRestore();
	});
});

describe('dictationRuntime', () => {
	it('starts from the native answer and follows every broadcast change', async () => {
		bridge.handle('get_dictation_runtime_state', { status: 'Transcribing', message: 'Finalizing', updatedAtMs: 5 });
		const runtime = createDictationRuntime();
		expect(runtime.snapshot).toMatchObject({ status: 'Idle', message: null });
		const stop = await runtime.init();
		expect(runtime.snapshot).toEqual({ status: 'Transcribing', message: 'Finalizing', updatedAtMs: 5 });
		bridge.fire(RUNTIME_STATE_CHANGED, { status: 'Idle', message: 'Ready', updatedAtMs: 6 });
		expect(runtime.snapshot).toEqual({ status: 'Idle', message: 'Ready', updatedAtMs: 6 });
		await stop();
		expect(bridge.listenerCount(RUNTIME_STATE_CHANGED)).toBe(0);
	});

	it('a change broadcast while the first read is answered wins over the answer', async () => {
		const runtime = createDictationRuntime();
		bridge.handle('get_dictation_runtime_state', () => {
			bridge.fire(RUNTIME_STATE_CHANGED, { status: 'Recording', message: 'Listening', updatedAtMs: 9 });
			return { status: 'Idle', message: 'Ready', updatedAtMs: 8 };
		});
		await runtime.init();
		expect(runtime.snapshot).toEqual({ status: 'Recording', message: 'Listening', updatedAtMs: 9 });
	});

	it('a failed first read keeps the fallback until a change arrives', async () => {
		bridge.reject('get_dictation_runtime_state', 'Failed to lock dictation runtime: poisoned');
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const runtime = createDictationRuntime();
		await runtime.init();
		expect(runtime.snapshot).toMatchObject({ status: 'Idle', message: null });
		bridge.fire(RUNTIME_STATE_CHANGED, { status: 'Recording', message: 'Listening', updatedAtMs: 7 });
		expect(runtime.snapshot.status).toBe('Recording');
		warn.mockRestore();
	});
});

describe('the shared dictation listener', () => {
	it('one subscription for two holders; a holder released twice counts once', async () => {
		const first = recordingPipeline.setupDictationListener();
		const second = recordingPipeline.setupDictationListener();
		await settle();
		expect(bridge.listenerCount(DICTATION_STATE_EVENT)).toBe(1);
		first();
		first();
		await settle();
		expect(bridge.listenerCount(DICTATION_STATE_EVENT)).toBe(1);
		bridge.fire(DICTATION_STATE_EVENT, { status: 'Completed', text: 'Hello.', error: null });
		expect(completions).toBe(1);
		second();
		await settle();
		expect(bridge.listenerCount(DICTATION_STATE_EVENT)).toBe(0);
		// A later holder subscribes afresh.
		const third = recordingPipeline.setupDictationListener();
		await settle();
		expect(bridge.listenerCount(DICTATION_STATE_EVENT)).toBe(1);
		third();
		await settle();
	});

	it('a holder that comes back before the subscription ended keeps it', async () => {
		const first = recordingPipeline.setupDictationListener();
		first();
		const second = recordingPipeline.setupDictationListener();
		await settle();
		expect(bridge.listenerCount(DICTATION_STATE_EVENT)).toBe(1);
		second();
		await settle();
		expect(bridge.listenerCount(DICTATION_STATE_EVENT)).toBe(0);
	});

	it('the overlay translates nothing', async () => {
		const overlay = installFakeBridge({ label: 'overlay' });
		const release = recordingPipeline.setupDictationListener();
		await settle();
		expect(overlay.listenerCount(DICTATION_STATE_EVENT)).toBe(0);
		release();
	});
});

describe('recordingPipeline', () => {
	it('drives the state machine and hands a rejection to the caller', async () => {
		for (const command of ['start_dictation', 'stop_dictation']) bridge.handle(command, null);
		bridge.reject('cancel_dictation', 'channel closed');
		await recordingPipeline.startDictation();
		await recordingPipeline.stopDictation();
		await expect(recordingPipeline.cancelDictation()).rejects.toBe('channel closed');
		expect(bridge.calls.map((call) => [call.command, call.args])).toEqual([
			['start_dictation', {}],
			['stop_dictation', {}],
			['cancel_dictation', {}],
		]);
	});
});
