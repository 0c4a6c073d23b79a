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

	it('logEvent: a failure is logged and the mutation succeeds', async () => {
		bridge.reject('log_local_analytics_event', 'Local analytics log lock is poisoned');
		expect(await analytics.logEvent({ type: 'app_started' })).toEqual({ data: undefined, error: null });
		expect(bridge.callsOf('log_local_analytics_event')).toHaveLength(1);
		expect(console.warn).toHaveBeenCalledWith('[Local analytics] Failed to append event', 'Local analytics log lock is poisoned');
	});

	it('clearLocalAnalyticsLog: a failure is logged and reported, never taken for done', async () => {
		bridge.reject('clear_local_analytics_log', 'Local analytics log lock is poisoned');
		const { error } = await analytics.clearLocalAnalyticsLog();
		expect(error).toMatchObject({ title: 'Failed to clear local diagnostics log', description: 'Local analytics log lock is poisoned' });
		expect(console.warn).toHaveBeenCalledWith('[Local analytics] Failed to clear log', 'Local analytics log lock is poisoned');
		bridge.handle('clear_local_analytics_log', null);
		expect(await analytics.clearLocalAnalyticsLog()).toEqual({ data: undefined, error: null });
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
