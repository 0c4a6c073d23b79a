// What the page still owes the disk when the application is asked to end or
// restart: the runtime-configuration write of a change made a moment ago
// (it waits for its debounce), the notes and files of capture changes, and
// the settings and tables on their way into the database. Ending the
// process before those land loses them: a deleted capture comes back at the
// next start, a changed shortcut is not in the file the native side reads.
import { process } from '$lib/native/plugins';
import { whenCaptureMirrorIdle } from '$lib/services/captures';
import { runtimeConfigSync } from '$lib/services/runtime-config/runtime-config-sync.svelte';
import { velloria } from '$lib/stores';

// A store that never answers must not keep the application from ending.
export const SETTLE_LIMIT_MS = 3000;

export interface PendingWork {
	runtimeConfig(): Promise<void>;
	captures(): Promise<void>;
	// After the two above: their own changes to the tables are stored too.
	database(): Promise<void>;
}

const windowWork: PendingWork = {
	runtimeConfig: () => runtimeConfigSync.flush(),
	captures: whenCaptureMirrorIdle,
	database: () => velloria.whenStored(),
};

const logged = (what: string) => (error: unknown) => console.error(`[Exit] ${what} did not finish:`, error);

export async function settleBeforeExit(work: PendingWork = windowWork, limitMs = SETTLE_LIMIT_MS): Promise<void> {
	const settled = (async () => {
		await Promise.all([
			work.runtimeConfig().catch(logged('the runtime configuration write')),
			work.captures().catch(logged('the capture mirror')),
		]);
		await work.database().catch(logged('storing the workspace'));
	})();
	let timer: ReturnType<typeof setTimeout> | undefined;
	const limit = new Promise<void>((resolve) => {
		timer = setTimeout(() => {
			console.warn(`[Exit] pending writes not finished after ${limitMs} ms; ending anyway`);
			resolve();
		}, limitMs);
	});
	await Promise.race([settled, limit]);
	clearTimeout(timer);
}

export async function exitApplication(code = 0): Promise<void> {
	await settleBeforeExit();
	await process.exit(code);
}

export async function relaunchApplication(): Promise<void> {
	await settleBeforeExit();
	await process.relaunch();
}
