// Usage facts for the local diagnostics log, and the log's own upkeep.
// Writing or clearing the log never fails the action that asked for it.
import { invoke } from '$lib/native/bridge';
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
		mutationFn: (_: void) => bestEffort('clear_local_analytics_log', {}, '[Local analytics] Failed to clear log'),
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
