import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { services } from '$lib/services';
import { settings } from '$lib/stores';
import { notificationLog } from '$lib/services/notification-log.svelte';
import { COPY_PROMPT_ID, DICTATION_STATE_EVENT, followDictation } from './dictation-delivery';

let bridge: FakeBridge;
let stop: () => void;
let played: string[];

beforeEach(async () => {
	bridge = installFakeBridge();
	bridge.handle('simulate_enter_keystroke', null);
	bridge.handle('plugin:clipboard-manager|write_text', null);
	bridge.handle('plugin:notification|notify', null);
	bridge.handle('plugin:notification|is_permission_granted', true);
	bridge.handle('plugin:notification|get_active', []);
	settings.reset();
	played = [];
	vi.spyOn(services.sound, 'playSound').mockImplementation(async (event) => {
		played.push(event);
		return { data: undefined, error: null };
	});
	stop = followDictation();
	await vi.waitFor(() => expect(bridge.listenerCount(DICTATION_STATE_EVENT)).toBe(1));
});
afterEach(() => {
	stop();
	vi.restoreAllMocks();
	delete window.__TOVRA_IPC__;
});

const announce = (...statuses: (string | [string, string] | [string, string, string])[]) => {
	for (const status of statuses) {
		const [name, text, pasteResult] = Array.isArray(status) ? status : [status, ''];
		bridge.fire(DICTATION_STATE_EVENT, { status: name, text, error: null, pasteResult: pasteResult ?? null });
	}
};
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('dictation delivery', () => {
	it.each([
		['a dictation', ['Recording', 'Processing', 'Pasting', ['Completed', 'hi']], ['manual-start', 'manual-stop', 'transcriptionComplete']],
		['a cancel while recording', ['Recording', 'Idle'], ['manual-start', 'manual-cancel']],
		['a cancel while transcribing', ['Recording', 'Processing', 'Idle'], ['manual-start', 'manual-stop']],
	] as const)('plays the cues of %s', async (_name, statuses, cues) => {
		announce(...(statuses as unknown as string[]));
		await settle();
		expect(played).toEqual(cues);
	});

	it('each sound switch silences its own cue', async () => {
		settings.set('sound.manualStart', false);
		settings.set('sound.transcriptionComplete', false);
		announce('Recording', 'Processing', 'Pasting', ['Completed', 'hi']);
		await settle();
		expect(played).toEqual(['manual-stop']);
	});

	it.each([
		[true, true, 1],
		[true, false, 0],
		[false, true, 0],
	])('Return after paste: setting %s, pasted %s -> %i key presses', async (enter, pasted, presses) => {
		settings.set('output.transcription.enter', enter);
		announce('Recording', 'Processing', ...(pasted ? ['Pasting'] : []), ['Completed', 'hello']);
		await settle();
		expect(bridge.callsOf('simulate_enter_keystroke')).toHaveLength(presses);
	});

	it('"replace" leaves the transcript on the clipboard, "preserve" does not touch it', async () => {
		settings.set('output.transcription.clipboardBehavior', 'replace');
		settings.set('output.transcription.clipboard', true);
		announce('Recording', 'Processing', 'Pasting', ['Completed', 'hello world']);
		await settle();
		expect(bridge.callsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: 'hello world' }]);

		settings.set('output.transcription.clipboardBehavior', 'preserve');
		settings.set('output.transcription.clipboard', false);
		announce('Recording', 'Processing', 'Pasting', ['Completed', 'again']);
		await settle();
		expect(bridge.callsOf('plugin:clipboard-manager|write_text')).toHaveLength(1);
	});

	// The prompt is for a clipboard that held something of the user's; one
	// at a time, in the window only.
	it('"ask" offers the copy once in the window when the clipboard held something, and copies only when chosen', async () => {
		const shown = vi.spyOn(services.toast, 'show');
		const logged = notificationLog.logs.length;
		settings.set('output.transcription.clipboardBehavior', 'ask');
		settings.set('output.transcription.clipboard', true);
		announce('Recording', 'Processing', 'Pasting', ['Completed', 'first text', 'pasted_and_restored']);
		announce('Recording', 'Processing', 'Pasting', ['Completed', 'asked text', 'pasted_clipboard_changed']);
		await vi.waitFor(() => expect(shown).toHaveBeenCalledTimes(2));
		expect(shown.mock.calls.map(([entry]) => [entry.id, entry.variant, entry.title])).toEqual([
			[COPY_PROMPT_ID, 'info', 'Transcript pasted'],
			[COPY_PROMPT_ID, 'info', 'Transcript pasted'],
		]);
		await settle();
		expect(bridge.callsOf('plugin:notification|notify')).toEqual([]);
		expect(notificationLog.logs).toHaveLength(logged);
		expect(bridge.callsOf('plugin:clipboard-manager|write_text')).toHaveLength(0);
		const action = shown.mock.calls[1][0].action;
		if (action?.type !== 'button') throw new Error('expected a button');
		await action.onClick();
		expect(bridge.callsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: 'asked text' }]);
	});

	it('"ask" says nothing when the clipboard was empty: the paste left the transcript there', async () => {
		const shown = vi.spyOn(services.toast, 'show');
		settings.set('output.transcription.clipboardBehavior', 'ask');
		settings.set('output.transcription.clipboard', true);
		announce('Recording', 'Processing', 'Pasting', ['Completed', 'hello', 'pasted_no_original']);
		await settle();
		await settle();
		expect(shown).not.toHaveBeenCalled();
		expect(bridge.callsOf('plugin:notification|notify')).toEqual([]);
	});
});
