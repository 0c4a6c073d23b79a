// What the interface needs of the native recorder: whether a recording runs
// now, and which input devices exist. The recording itself is native.
import { defineErrors, extractErrorMessage, invoke, Ok, tryAsync, withCause, type Result } from '$lib/native';

export type RecorderState = 'IDLE' | 'RECORDING';

export interface Device {
	id: string;
	label: string;
}

export const RecorderErrors = defineErrors({
	InvokeFailed: ({ command, cause }: { command: string; cause: unknown }) => ({
		message: `Native command ${command} failed: ${extractErrorMessage(cause)}`,
		command,
		cause,
	}),
	EnumerateDevices: ({ cause }: { cause: unknown }) => ({
		message: withCause('Failed to enumerate recording devices: {}', cause),
		cause,
	}),
	GetStateFailed: ({ cause }: { cause: unknown }) => ({
		message: withCause('Failed to get recorder state: {}', cause),
		cause,
	}),
});

export type RecorderError = NonNullable<ReturnType<(typeof RecorderErrors)[keyof typeof RecorderErrors]>['error']>;

type InvokeFailed = ReturnType<typeof RecorderErrors.InvokeFailed>['error'];

function call<T>(command: string): Promise<Result<T, InvokeFailed>> {
	return tryAsync<T, InvokeFailed, T>({
		try: () => invoke<T>(command),
		catch: (cause) => RecorderErrors.InvokeFailed({ command, cause }),
	});
}

export const nativeRecorder = {
	async getRecorderState(): Promise<Result<RecorderState, RecorderError>> {
		const { data, error } = await call<string | null>('get_current_recording_id');
		if (error) return RecorderErrors.GetStateFailed({ cause: error });
		return Ok(data === null || data === undefined ? 'IDLE' : 'RECORDING');
	},

	async enumerateDevices(): Promise<Result<Device[], RecorderError>> {
		const { data, error } = await call<string[]>('enumerate_recording_devices');
		if (error) return RecorderErrors.EnumerateDevices({ cause: error });
		return Ok(data.map((name) => ({ id: name, label: name })));
	},
};
