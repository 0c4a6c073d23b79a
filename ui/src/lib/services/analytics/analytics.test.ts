import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { analytics } from './analytics';

let bridge: FakeBridge;
beforeEach(() => {
	bridge = installFakeBridge();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	delete window.__TOVRA_IPC__;
	vi.restoreAllMocks();
});

describe('analytics', () => {
	it('logEvent appends the event as it is', async () => {
		bridge.handle('log_local_analytics_event', null);
		expect(await analytics.logEvent({ type: 'app_started' })).toEqual({ data: undefined, error: null });
		expect(bridge.callsOf('log_local_analytics_event')).toEqual([{ event: { type: 'app_started' } }]);
	});

	it.each([
		['logEvent', 'log_local_analytics_event', '[Local analytics] Failed to append event', () => analytics.logEvent({ type: 'app_started' })],
		['clearLocalAnalyticsLog', 'clear_local_analytics_log', '[Local analytics] Failed to clear log', () => analytics.clearLocalAnalyticsLog()],
	])('%s: a failure is logged and the mutation succeeds', async (_name, command, warning, run) => {
		bridge.reject(command, 'Local analytics log lock is poisoned');
		expect(await run()).toEqual({ data: undefined, error: null });
		expect(bridge.callsOf(command)).toHaveLength(1);
		expect(console.warn).toHaveBeenCalledWith(warning, 'Local analytics log lock is poisoned');
	});

	it.each([
		['getLocalAnalyticsLogPath', 'get_local_analytics_log_path', '/d/com.tovra.app/diagnostics/local-analytics.jsonl'],
		['getLocalAnalyticsDirectoryPath', 'get_local_analytics_directory_path', '/d/com.tovra.app/diagnostics'],
	] as const)('%s answers the path, null on failure', async (name, command, path) => {
		bridge.handle(command, path);
		expect(await analytics[name].fetch()).toEqual({ data: path, error: null });
		bridge.reject(command, 'no data folder');
		expect(await analytics[name].fetch()).toEqual({ data: null, error: null });
	});

	it('outside the shell logEvent does nothing', async () => {
		delete window.__TOVRA_IPC__;
		expect(await analytics.logEvent({ type: 'app_started' })).toEqual({ data: undefined, error: null });
		expect(console.warn).not.toHaveBeenCalled();
		expect(bridge.calls).toEqual([]);
	});
});
