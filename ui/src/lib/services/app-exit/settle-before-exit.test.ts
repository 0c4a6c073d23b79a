import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runtimeConfigSync } from '$lib/services/runtime-config/runtime-config-sync.svelte';
import { runTrayMenuItem } from '$lib/services/tray/tray-menu-actions';
import { createWorkspace } from '$lib/stores/workspace';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { SETTLE_LIMIT_MS, settleBeforeExit, type PendingWork } from './settle-before-exit';

let bridge: FakeBridge;
beforeEach(() => {
	bridge = installFakeBridge();
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	vi.useRealTimers();
	vi.restoreAllMocks();
});

function deferred() {
	let resolve!: () => void;
	let reject!: (error: unknown) => void;
	const promise = new Promise<void>((ok, fail) => ((resolve = ok), (reject = fail)));
	return { promise, resolve, reject };
}

describe('settleBeforeExit', () => {
	it('waits for the configuration and the captures, then for the database, whatever fails', async () => {
		const parts = { runtimeConfig: deferred(), captures: deferred(), database: deferred() };
		const asked: string[] = [];
		const work: PendingWork = {
			runtimeConfig: () => (asked.push('runtimeConfig'), parts.runtimeConfig.promise),
			captures: () => (asked.push('captures'), parts.captures.promise),
			database: () => (asked.push('database'), parts.database.promise),
		};
		let settled = false;
		const settling = settleBeforeExit(work).then(() => (settled = true));

		parts.runtimeConfig.reject(new Error('disk full'));
		await Promise.resolve();
		expect(asked).toEqual(['runtimeConfig', 'captures']);
		parts.captures.resolve();
		await vi.waitFor(() => expect(asked).toEqual(['runtimeConfig', 'captures', 'database']));
		expect(settled).toBe(false);
		parts.database.resolve();
		await settling;
		expect(settled).toBe(true);
	});

	it('ends the wait at its limit when a part never answers', async () => {
		vi.useFakeTimers();
		const never = () => new Promise<void>(() => {});
		let settled = false;
		void settleBeforeExit({ runtimeConfig: never, captures: never, database: never }).then(() => (settled = true));
		await vi.advanceTimersByTimeAsync(SETTLE_LIMIT_MS - 1);
		expect(settled).toBe(false);
		await vi.advanceTimersByTimeAsync(1);
		expect(settled).toBe(true);
	});
});

describe('quitting from the tray', () => {
	it('writes the runtime configuration of a change made just before, then exits', async () => {
		bridge.handle('write_runtime_config', null);
		bridge.handle('reload_native_global_shortcuts', { registered: [], failed: [] });
		bridge.handle('plugin:process|exit', null);
		runtimeConfigSync.scheduleSync();

		await runTrayMenuItem('quit');

		const commands = bridge.calls.map((call) => call.command).filter((command) => command !== 'reload_native_global_shortcuts');
		expect(commands).toEqual(['write_runtime_config', 'plugin:process|exit']);
	});
});

describe('workspace whenStored', () => {
	it('settles once a change is in the database, where the next start reads it', async () => {
		const name = `stored-${Math.random()}`;
		const first = createWorkspace({ name });
		await first.whenReady;
		first.kv.set('ui.theme', 'dark');
		await first.whenStored();
		first.destroy();

		const next = createWorkspace({ name });
		await next.whenReady;
		expect(next.kv.get('ui.theme')).toBe('dark');
		next.destroy();
	});
});
