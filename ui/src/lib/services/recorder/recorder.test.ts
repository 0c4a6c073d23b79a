import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { queryClient } from '$lib/native';
import { nativeRecorder } from './native-recorder';
import { recorder } from './recorder-queries';
import { actions } from './actions';
import { commandCallbacks } from '$lib/commands';
import { runTrayMenuItem } from '$lib/services/tray/tray-menu-actions';

const notify = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock('$lib/rpc', () => ({ rpc: { notify } }));
vi.mock('$lib/rpc/notify', () => ({ notify }));

let bridge: FakeBridge;
beforeEach(() => {
	bridge = installFakeBridge();
	queryClient.clear();
	notify.error.mockReset();
	for (const command of ['start_dictation', 'stop_dictation', 'cancel_dictation', 'stop_native_dictation'])
		bridge.handle(command, null);
});

const dictationCalls = () =>
	bridge.calls.map((call) => call.command).filter((command) => command.endsWith('_dictation'));

describe('native recorder', () => {
	it.each([
		['native-1700000000000', 'RECORDING'],
		[null, 'IDLE'],
	])('a current recording id of %s reads as %s', async (id, state) => {
		bridge.handle('get_current_recording_id', id);
		expect(await nativeRecorder.getRecorderState()).toEqual({ data: state, error: null });
		expect(bridge.callsOf('get_current_recording_id')).toEqual([{}]);
	});

	it('lists devices in native order, empty and duplicate names included', async () => {
		bridge.handle('enumerate_recording_devices', []);
		expect((await nativeRecorder.enumerateDevices()).data).toEqual([]);
		bridge.handle('enumerate_recording_devices', ['Mic', 'USB', 'Mic']);
		expect((await nativeRecorder.enumerateDevices()).data).toEqual([
			{ id: 'Mic', label: 'Mic' },
			{ id: 'USB', label: 'USB' },
			{ id: 'Mic', label: 'Mic' },
		]);
	});

	it('wraps a rejection: the step, then the command, then the native message', async () => {
		bridge.reject('get_current_recording_id', 'Failed to lock recorder: poisoned');
		const { error } = await nativeRecorder.getRecorderState();
		expect(error?.name).toBe('GetStateFailed');
		expect(error?.message).toBe(
			'Failed to get recorder state: Native command get_current_recording_id failed: Failed to lock recorder: poisoned',
		);
		expect((error?.cause as { name: string; command: string }).command).toBe('get_current_recording_id');

		bridge.refuse('enumerate_recording_devices');
		const devices = await nativeRecorder.enumerateDevices();
		expect(devices.error?.name).toBe('EnumerateDevices');
		expect(devices.error?.message).toMatch(/^Failed to enumerate recording devices: .*not allowed by ACL$/);
	});

	it('the queries face the user with their titles; the state starts IDLE and fetch asks again', async () => {
		expect(queryClient.getQueryData(recorder.getRecorderState.options.queryKey)).toBeUndefined();
		bridge.handle('get_current_recording_id', 'native-1');
		expect(await recorder.getRecorderState()).toEqual({ data: 'IDLE', error: null });
		expect(bridge.callsOf('get_current_recording_id')).toHaveLength(0);
		expect(await recorder.getRecorderState.fetch()).toEqual({ data: 'RECORDING', error: null });

		bridge.reject('enumerate_recording_devices', 'no host');
		const { error } = await recorder.enumerateDevices.fetch();
		expect(error).toMatchObject({ name: 'VelloriaError', title: '❌ Failed to enumerate devices' });
		expect(error?.description).toBe('Failed to enumerate recording devices: Native command enumerate_recording_devices failed: no host');
	});
});

describe('recording actions', () => {
	it.each([
		// Whoever started it (the dictation key, a shortcut, the tray), the
		// background stop ends it; the state machine's stop may be ignored.
		['native-1', ['stop_native_dictation']],
		[null, ['start_dictation']],
	])('toggle with current recording %s sends %s', async (id, sent) => {
		bridge.handle('get_current_recording_id', id);
		expect(await actions.toggleManualRecording()).toEqual({ data: undefined, error: null });
		expect(dictationCalls()).toEqual(sent);
	});

	it('toggle stops a recording the tray started, as the native side honours stops', async () => {
		// The native rules: the tray's toggle records in the background; the
		// state machine's Stop ends only a recording the machine started.
		let current: string | null = null;
		let machineRecording = false;
		bridge.handle('get_current_recording_id', () => current);
		bridge.handle('toggle_native_dictation', () => void (current = current ? null : 'native-2'));
		bridge.handle('start_dictation', () => void ((current = 'native-3'), (machineRecording = true)));
		bridge.handle('stop_dictation', () => void (machineRecording && ((current = null), (machineRecording = false))));
		bridge.handle('stop_native_dictation', () => void ((current = null), (machineRecording = false)));
		await runTrayMenuItem('dictate');
		expect(current).toBe('native-2');
		await actions.toggleManualRecording();
		expect(current).toBeNull();
		await actions.toggleManualRecording();
		await actions.toggleManualRecording();
		expect(current).toBeNull();
	});

	it('toggle sends nothing and notifies when the state cannot be read', async () => {
		bridge.reject('get_current_recording_id', 'Failed to lock recorder: x');
		expect(await actions.toggleManualRecording()).toEqual({ data: undefined, error: null });
		expect(dictationCalls()).toEqual([]);
		expect(notify.error).toHaveBeenCalledWith(expect.objectContaining({ title: '❌ Failed to get recorder state' }));
	});

	it('a rejected dictation command is the action error', async () => {
		bridge.reject('cancel_dictation', 'channel closed');
		const { error } = await actions.cancelManualRecording();
		expect(error).toMatchObject({ name: 'CommandFailed', message: 'Failed to send cancel_dictation: channel closed' });
	});

	it('push to talk pressed and released quickly sends start, then stop', async () => {
		commandCallbacks.pushToTalk('Pressed');
		commandCallbacks.pushToTalk('Released');
		await vi.waitFor(() => expect(dictationCalls()).toEqual(['start_dictation', 'stop_dictation']));
	});
});
