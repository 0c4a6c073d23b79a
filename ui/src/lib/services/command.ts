// Runs a program to completion through the native side, which splits the
// command line itself (no shell). Only the fixed command lines below may be
// run: nothing the user typed ever becomes part of one.
import { defineErrors, fromCause, invoke, tryAsync } from '$lib/native';

export const FIXED_COMMAND_LINES = {
	ffmpegVersion: 'ffmpeg -version',
} as const;

export type FixedCommandLine = (typeof FIXED_COMMAND_LINES)[keyof typeof FIXED_COMMAND_LINES];

export interface CommandOutput {
	code: number | null;
	signal: number | null;
	stdout: string;
	stderr: string;
}

export const CommandServiceErr = defineErrors({
	ExecuteFailed: fromCause('Failed to execute command: {}'),
});

export const command = {
	execute: (commandLine: FixedCommandLine) =>
		tryAsync({
			try: () => invoke<CommandOutput>('execute_command', { command: commandLine }),
			catch: (cause) => CommandServiceErr.ExecuteFailed({ cause }),
		}),
};
