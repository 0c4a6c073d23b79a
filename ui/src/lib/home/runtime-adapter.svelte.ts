// What the home screen needs of the dictation runtime mirror: this window's
// copy of the runtime snapshot and the main window's "a dictation completed"
// event. A small stand-in until the shared mirror joins the application
// layout; the screen reads only these names.
import { invoke, listen, type UnlistenFn } from '$lib/native';

export type RuntimeStatus = 'Idle' | 'Recording' | 'Transcribing' | 'Pasting' | 'Cooldown' | 'Error';

export interface DictationRuntimeSnapshot {
	status: RuntimeStatus;
	message: string | null;
	updatedAtMs: number;
}

export const PIPELINE_EVENTS = { COMPLETE: 'tovra:pipeline-complete' } as const;

export function createRuntimeMirror() {
	let snapshot = $state<DictationRuntimeSnapshot>({ status: 'Idle', message: null, updatedAtMs: Date.now() });
	return {
		get snapshot() {
			return snapshot;
		},
		// Asks the native side once, then follows its broadcasts.
		async start(): Promise<UnlistenFn> {
			let heard = false;
			const stop = await listen<DictationRuntimeSnapshot>('dictation:state-changed', (event) => {
				heard = true;
				snapshot = event.payload;
			});
			try {
				const answer = await invoke<DictationRuntimeSnapshot>('get_dictation_runtime_state');
				// A broadcast heard meanwhile is newer than the answer.
				if (!heard) snapshot = answer;
			} catch (error) {
				console.warn('[Runtime] could not read the dictation status:', error);
			}
			return stop;
		},
	};
}

// Dispatches the window event when the state machine announces a completed
// dictation (main window only: the overlay may not listen to it usefully).
export function dispatchPipelineCompletion(): Promise<UnlistenFn> {
	return listen<{ status?: string }>('tovra://dictation_state', (event) => {
		if (event.payload?.status === 'Completed') window.dispatchEvent(new Event(PIPELINE_EVENTS.COMPLETE));
	});
}

export function onPipelineComplete(handler: () => void): () => void {
	window.addEventListener(PIPELINE_EVENTS.COMPLETE, handler);
	return () => window.removeEventListener(PIPELINE_EVENTS.COMPLETE, handler);
}
