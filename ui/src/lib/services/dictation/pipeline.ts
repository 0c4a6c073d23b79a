// The dictation state machine as the main window sees it: its announcements
// become runtime statuses, a completed dictation is told to the rest of the
// window, and the three calls that drive it.
import { currentWindowLabel, invoke, listen, type UnlistenFn } from '$lib/native';
// Not through rpc: the recording actions import this module, and rpc them.
import { notify } from '$lib/rpc/notify';
import type { RuntimeStatus } from '$lib/services/windows/always-on-top';
import { WINDOW_LABELS } from '$lib/services/windows/labels';
import { dictationRuntime, type DictationRuntime } from './runtime.svelte';

export const DICTATION_STATE_EVENT = 'tovra://dictation_state';

export const PIPELINE_EVENTS = { COMPLETE: 'tovra:pipeline-complete' } as const;

export interface DictationStatePayload {
	status: string;
	text: string | null;
	error: string | null;
	// On "Completed" after a paste: how it left the clipboard.
	pasteResult?: string | null;
}

const TRANSLATION: Record<string, { status: RuntimeStatus; message: string }> = {
	Recording: { status: 'Recording', message: 'Listening' },
	Processing: { status: 'Transcribing', message: 'Transcribing locally' },
	Pasting: { status: 'Pasting', message: 'Writing at cursor' },
	Completed: { status: 'Idle', message: 'Ready' },
	Idle: { status: 'Idle', message: 'Ready' },
};

export function handleDictationState(payload: DictationStatePayload, runtime: DictationRuntime = dictationRuntime): void {
	if (payload.status === 'Error') {
		void runtime.setStatus('Error', payload.error || 'Unknown dictation error');
		void notify.error({ title: 'Dictation Error', description: payload.error || 'An error occurred during dictation' });
		return;
	}
	const translated = TRANSLATION[payload.status];
	if (!translated) return;
	void runtime.setStatus(translated.status, translated.message);
	if (payload.status === 'Completed') window.dispatchEvent(new Event(PIPELINE_EVENTS.COMPLETE));
}

// One subscription per window, however many hold it.
let shared: { subscription: Promise<UnlistenFn>; references: number } | null = null;

// Only the main window translates: each announcement must make one
// runtime change, not one per window.
function setupDictationListener(): () => void {
	if (currentWindowLabel() !== WINDOW_LABELS.main) return () => {};
	if (!shared) {
		const record = {
			subscription: listen<DictationStatePayload>(DICTATION_STATE_EVENT, (event) => handleDictationState(event.payload)),
			references: 0,
		};
		shared = record;
		record.subscription.catch((error: unknown) => {
			console.error('[Dictation] could not follow the dictation state:', error);
			if (shared === record) shared = null;
		});
	}
	const record = shared;
	record.references += 1;
	let released = false;
	return () => {
		if (released) return;
		released = true;
		record.references -= 1;
		if (record.references > 0) return;
		record.subscription.then(
			(unlisten) => {
				if (record.references > 0) return;
				if (shared === record) shared = null;
				void unlisten();
			},
			() => {},
		);
	};
}

const send =
	(command: 'start_dictation' | 'stop_dictation' | 'cancel_dictation' | 'stop_native_dictation') =>
	async (): Promise<void> =>
		void (await invoke(command));

export const recordingPipeline = {
	setupDictationListener,
	startDictation: send('start_dictation'),
	stopDictation: send('stop_dictation'),
	cancelDictation: send('cancel_dictation'),
	// Stops whichever background recording runs (the dictation key's, a
	// shortcut's, the tray's) and hands its file to the pipeline; a Stop
	// to the state machine is ignored unless the machine itself records.
	stopBackgroundRecording: send('stop_native_dictation'),
};
