// Each window's copy of the native dictation runtime status. The main
// window also sets it, from the state machine's announcements.
import { invoke, listen, type UnlistenFn } from '$lib/native';
import type { RuntimeStatus } from '$lib/services/windows/always-on-top';

export interface DictationRuntimeSnapshot {
	status: RuntimeStatus;
	message: string | null;
	updatedAtMs: number;
}

export const RUNTIME_STATE_CHANGED = 'dictation:state-changed';

const loadedAtMs = Date.now();

export function createDictationRuntime() {
	const fallback = (): DictationRuntimeSnapshot => ({ status: 'Idle', message: null, updatedAtMs: loadedAtMs });
	let snapshot = $state<DictationRuntimeSnapshot>(fallback());
	// The native side answers each change as its own task: one change at a
	// time keeps them in the order they were asked for.
	let queue: Promise<void> = Promise.resolve();

	return {
		get snapshot(): DictationRuntimeSnapshot {
			return snapshot;
		},

		// Rejects only when the change listener cannot be added.
		// Listens before asking, so that no change falls between the answer
		// and the listener; a change heard meanwhile is newer than the answer.
		async init(): Promise<UnlistenFn> {
			let heard = false;
			const unlisten = await listen<DictationRuntimeSnapshot>(RUNTIME_STATE_CHANGED, (event) => {
				heard = true;
				snapshot = event.payload;
			});
			try {
				const answer = await invoke<DictationRuntimeSnapshot>('get_dictation_runtime_state');
				if (!heard) snapshot = answer;
			} catch (error) {
				console.warn('[DictationRuntime] could not read the runtime status:', error);
				if (!heard) snapshot = fallback();
			}
			return unlisten;
		},

		// A refused change leaves the snapshot as it was and is not reported.
		setStatus(status: RuntimeStatus, message: string | null = null): Promise<void> {
			queue = queue.then(async () => {
				try {
					snapshot = await invoke<DictationRuntimeSnapshot>('set_dictation_runtime_state', { status, message });
				} catch (error) {
					console.warn('[DictationRuntime] status change refused:', status, error);
				}
			});
			return queue;
		},
	};
}

export type DictationRuntime = ReturnType<typeof createDictationRuntime>;

export const dictationRuntime = createDictationRuntime();
