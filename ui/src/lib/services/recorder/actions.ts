// The recording actions: a thin layer over the native dictation road, whose
// outcome arrives as status events, not as these results.
import { defineErrors, defineMutation, Ok, tryAsync, withCause } from '$lib/native';
import { notify } from '$lib/rpc/notify';
import { recordingPipeline } from '$lib/services/dictation/pipeline';
import { recorder } from './recorder-queries';

export const COMMAND_KEYS = {
	START_MANUAL_RECORDING: ['commands', 'startManualRecording'],
	STOP_MANUAL_RECORDING: ['commands', 'stopManualRecording'],
	PROCESS_NATIVE_RECORDING: ['commands', 'processNativeRecording'],
	TOGGLE_MANUAL_RECORDING: ['commands', 'toggleManualRecording'],
	CANCEL_MANUAL_RECORDING: ['commands', 'cancelManualRecording'],
} as const;

export const DictationErrors = defineErrors({
	CommandFailed: ({ command, cause }: { command: string; cause: unknown }) => ({
		message: withCause(`Failed to send ${command}: {}`, cause),
		command,
		cause,
	}),
});

// Read when called: the pipeline and this module import each other
// through rpc, so either may finish loading first.
const PIPELINE_CALLS = {
	start_dictation: () => recordingPipeline.startDictation(),
	stop_dictation: () => recordingPipeline.stopDictation(),
	cancel_dictation: () => recordingPipeline.cancelDictation(),
	stop_native_dictation: () => recordingPipeline.stopBackgroundRecording(),
};

function send(command: keyof typeof PIPELINE_CALLS) {
	return tryAsync({
		try: PIPELINE_CALLS[command],
		catch: (cause) => DictationErrors.CommandFailed({ command, cause }),
	});
}

const startManualRecording = defineMutation({
	mutationKey: [...COMMAND_KEYS.START_MANUAL_RECORDING],
	mutationFn: (_: void) => send('start_dictation'),
});

const stopManualRecording = defineMutation({
	mutationKey: [...COMMAND_KEYS.STOP_MANUAL_RECORDING],
	mutationFn: (_: void) => send('stop_dictation'),
});

const cancelManualRecording = defineMutation({
	mutationKey: [...COMMAND_KEYS.CANCEL_MANUAL_RECORDING],
	mutationFn: (_: void) => send('cancel_dictation'),
});

export const actions = {
	startManualRecording,
	stopManualRecording,
	cancelManualRecording,

	// Asks the native recorder afresh: a recording started elsewhere (a native
	// shortcut, the tray) counts as running, and is stopped by the background
	// stop, which the native side honours whoever started the recording.
	// Push-to-talk keeps the state machine's stop: it must follow its start.
	toggleManualRecording: defineMutation({
		mutationKey: [...COMMAND_KEYS.TOGGLE_MANUAL_RECORDING],
		mutationFn: async (_: void) => {
			const state = await recorder.getRecorderState.fetch();
			if (state.error) {
				await notify.error(state.error);
				return Ok(undefined);
			}
			return state.data === 'RECORDING' ? send('stop_native_dictation') : startManualRecording.execute();
		},
	}),

	processNativeRecording: defineMutation({
		mutationKey: [...COMMAND_KEYS.PROCESS_NATIVE_RECORDING],
		mutationFn: async ({ recordingId, filePath }: { recordingId: string; filePath: string }) => {
			console.warn('[Commands] the native side handles its own recordings; nothing to do for', recordingId, filePath);
			return Ok(undefined);
		},
	}),
};
