// What the main window adds to each native dictation, following the state
// machine's announcements: the cues the sound switches ask for, the Return
// after a paste, and the transcript left on (or offered for) the clipboard.
// The native pipeline pastes and restores the clipboard itself, and says how
// it left it.
import { invoke, listen, type UnlistenFn } from '$lib/native';
import { notify } from '$lib/rpc/notify';
import { text as textRpc } from '$lib/rpc/text';
import { services } from '$lib/services';
import { settings } from '$lib/stores';

export const DICTATION_STATE_EVENT = 'tovra://dictation_state';

interface DictationStatePayload {
	status: string;
	text?: string | null;
	error?: string | null;
	pasteResult?: string | null;
}

// The paste found the clipboard empty and left the transcript on it: there
// is nothing to ask.
const PASTED_NO_ORIGINAL = 'pasted_no_original';

// The one copy prompt of this window: a newer dictation's replaces it.
export const COPY_PROMPT_ID = 'copy-transcript-prompt';

function cue(event: 'manual-start' | 'manual-stop' | 'manual-cancel' | 'transcriptionComplete', on: boolean): void {
	if (on) void services.sound.playSound(event);
}

async function pressReturn(): Promise<void> {
	try {
		await invoke('simulate_enter_keystroke');
	} catch (error) {
		console.warn('[Delivery] could not press Return after paste:', error);
	}
}

async function copyTranscript(text: string): Promise<void> {
	const { error } = await textRpc.copyToClipboard({ text });
	if (error) await notify.error({ title: 'Failed to copy transcript', description: error.message });
}

// Asked in this window only, never as a desktop notification: its button
// is what it is for, and a notification cannot carry it here.
function askToCopy(text: string, pasted: boolean): void {
	services.toast.show({
		id: COPY_PROMPT_ID,
		variant: 'info',
		title: pasted ? 'Transcript pasted' : 'Transcript ready',
		description: 'Your clipboard was kept. Copy the transcript too?',
		action: { type: 'button', label: 'Copy transcript', onClick: () => copyTranscript(text) },
	});
}

async function deliver(text: string, pasted: boolean, pasteResult: string | null): Promise<void> {
	if (pasted && settings.get('output.transcription.enter')) await pressReturn();
	if (!text || !settings.get('output.transcription.clipboard')) return;
	const behavior = settings.get('output.transcription.clipboardBehavior');
	if (behavior === 'replace') {
		await copyTranscript(text);
	} else if (behavior === 'ask' && pasteResult !== PASTED_NO_ORIGINAL) {
		askToCopy(text, pasted);
	}
}

// One follower per main window; the returned function stops it.
export function followDictation(): () => void {
	let recording = false;
	let pasted = false;
	let stopped = false;
	let unlisten: UnlistenFn | undefined;

	const onState = ({ status, text, pasteResult }: DictationStatePayload) => {
		switch (status) {
			case 'Recording':
				recording = true;
				pasted = false;
				cue('manual-start', settings.get('sound.manualStart'));
				break;
			case 'Processing':
				recording = false;
				cue('manual-stop', settings.get('sound.manualStop'));
				break;
			case 'Pasting':
				pasted = true;
				break;
			case 'Idle':
				// A recording that ends without a transcription was cancelled.
				if (recording) cue('manual-cancel', settings.get('sound.manualCancel'));
				recording = false;
				break;
			case 'Completed':
				recording = false;
				cue('transcriptionComplete', settings.get('sound.transcriptionComplete'));
				void deliver(text ?? '', pasted, pasteResult ?? null);
				pasted = false;
				break;
		}
	};

	listen<DictationStatePayload>(DICTATION_STATE_EVENT, (event) => onState(event.payload))
		.then((stop) => {
			if (stopped) void stop();
			else unlisten = stop;
		})
		.catch((error) => console.error('[Delivery] could not follow dictation:', error));

	return () => {
		stopped = true;
		void unlisten?.();
	};
}
