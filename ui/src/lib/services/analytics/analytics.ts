// Usage facts for the local diagnostics log, and the log's own upkeep.
// Writing the log never fails the action that asked for it; clearing it is
// the user's own action, so a failure is reported and never shown as done.
import { invoke } from '$lib/native/bridge';
import { extractErrorMessage, VelloriaErr } from '$lib/native/errors';
import { defineMutation, defineQuery } from '$lib/native/query';
import { Ok } from '$lib/native/result';
import { runsInShell } from './diag';

/** A usage fact: its type and that type's fields, in snake case. */
export type AnalyticsEvent = { type: 'app_started' };

async function bestEffort(command: string, args: Record<string, unknown>, failure: string) {
	try {
		await invoke(command, args);
	} catch (error) {
		console.warn(failure, error);
	}
	return Ok(undefined);
}

async function pathOrNull(command: string) {
	try {
		return Ok(await invoke<string>(command));
	} catch {
		return Ok(null);
	}
}

export const analytics = {
	logEvent: defineMutation({
		mutationKey: ['analytics', 'logEvent'],
		mutationFn: async (event: AnalyticsEvent) =>
			runsInShell()
				? bestEffort('log_local_analytics_event', { event }, '[Local analytics] Failed to append event')
				: Ok(undefined),
	}),
	clearLocalAnalyticsLog: defineMutation({
		mutationKey: ['analytics', 'clearLog'],
		mutationFn: async (_: void) => {
			try {
				await invoke('clear_local_analytics_log');
				return Ok(undefined);
			} catch (error) {
				console.warn('[Local analytics] Failed to clear log', error);
				return VelloriaErr({
					title: 'Failed to clear local diagnostics log',
					serviceError: { message: extractErrorMessage(error) },
				});
			}
		},
	}),
	getLocalAnalyticsLogPath: defineQuery({
		queryKey: ['analytics', 'logPath'],
		queryFn: () => pathOrNull('get_local_analytics_log_path'),
	}),
	getLocalAnalyticsDirectoryPath: defineQuery({
		queryKey: ['analytics', 'directoryPath'],
		queryFn: () => pathOrNull('get_local_analytics_directory_path'),
	}),
};
