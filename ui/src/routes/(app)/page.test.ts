import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { fakeRecordingsFolder, note } from '$lib/testing/fake-recordings-folder';
import { HOME_INTERACTIVE_MARK } from '$lib/home/home-state.svelte';
import { PIPELINE_EVENTS } from '$lib/services/dictation/pipeline';
import { dictationRuntime } from '$lib/services/dictation/runtime.svelte';
import { settings, velloria } from '$lib/stores';
import Page from './+page.svelte';

const SHOW = 'plugin:window|show';
const HIDE = 'plugin:window|hide';
const OVERLAY_CALLS = [SHOW, HIDE, 'plugin:window|set_always_on_top'];

let bridge: FakeBridge;
let folder: ReturnType<typeof fakeRecordingsFolder>;

function setup(label: string) {
	bridge = installFakeBridge({ label });
	folder = fakeRecordingsFolder(bridge);
	bridge.handle('get_dictation_runtime_state', { status: 'Idle', message: null, updatedAtMs: 1 });
	bridge.handle('plugin:window|get_all_windows', ['main', 'overlay']);
	for (const command of [...OVERLAY_CALLS, 'plugin:window|set_size', 'plugin:window|set_min_size']) bridge.handle(command, null);
	// The application layout starts the window's mirror.
	return dictationRuntime.init();
}

const status = (value: string) => bridge.fire('dictation:state-changed', { status: value, message: null, updatedAtMs: Date.now() });
const overlayCalls = () => bridge.calls.filter((call) => OVERLAY_CALLS.includes(call.command)).map((call) => call.command);
const pill = (container: HTMLElement, id: string) => container.querySelector(`#pill-${id}`)?.getAttribute('data-active');

// The fold-out slides; happy-dom's animations reject when a test ends
// mid-slide, so each one finishes at once.
function finishAnimationsAtOnce() {
	vi.spyOn(Element.prototype, 'animate').mockImplementation(() => {
		const animation = { onfinish: null as null | (() => void), cancel() {}, finish() {}, effect: null, currentTime: 0 };
		queueMicrotask(() => animation.onfinish?.());
		return animation as unknown as Animation;
	});
}

beforeEach(() => {
	performance.clearMarks();
	vi.spyOn(console, 'log').mockImplementation(() => {});
	finishAnimationsAtOnce();
});
afterEach(() => {
	cleanup();
	vi.useRealTimers();
	vi.restoreAllMocks();
});

describe('main window', () => {
	beforeEach(() => setup('main'));

	it('sets its size on entry and on each fold, minimum size first', async () => {
		const { container } = render(Page);
		await waitFor(() => expect(bridge.callsOf('plugin:window|set_size')).toHaveLength(1));
		const fold = container.querySelector<HTMLButtonElement>('#fold-captures')!;
		expect(fold.textContent).toContain('Show captures');
		await fireEvent.click(fold);
		expect(fold.textContent).toContain('Hide captures');
		await fireEvent.click(fold);
		await waitFor(() => expect(bridge.callsOf('plugin:window|set_size')).toHaveLength(3));
		expect(
			bridge.calls
				.filter((call) => call.command.startsWith('plugin:window|set_'))
				.filter((call) => call.command !== 'plugin:window|set_always_on_top')
				.map((call) => [call.command.split('|')[1], call.args.width, call.args.height]),
		).toEqual([
			['set_min_size', 460, 700],
			['set_size', 500, 720],
			['set_size', 500, 1100],
			['set_min_size', 460, 700],
			['set_size', 500, 720],
		]);
	});

	it('existing captures neither flash nor pop up the overlay; with one capture latest and recent both show it', async () => {
		folder.put('one', note('Only capture', new Date().toISOString()));
		const { container } = render(Page);
		await fireEvent.click(container.querySelector('#fold-captures')!);
		await waitFor(() => expect(container.querySelector('#latest-capture .transcript')?.textContent).toBe('Only capture'));
		expect(container.querySelectorAll('#recent-captures li')).toHaveLength(1);
		expect(pill(container, 'ready')).toBe('true');
		expect(pill(container, 'pasted')).toBe('false');
		expect(overlayCalls().filter((command) => command === SHOW)).toEqual([]);
	});

	// The overlay's show, hide and flash are the start-up's (windows service),
	// on every page: the home page leaves them alone.
	it('a completed dictation flashes Pasted for 1.5 s, and a second completion restarts the timer', async () => {
		folder.put('old', note('Old', '2024-01-01T00:00:00Z'));
		const { container } = render(Page);
		await waitFor(() => expect(bridge.callsOf('plugin:fs|read_dir')).toHaveLength(1));
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		folder.put('new', note('Hello, world.', new Date().toISOString()));
		window.dispatchEvent(new Event(PIPELINE_EVENTS.COMPLETE));
		await vi.waitFor(() => expect(pill(container, 'pasted')).toBe('true'));
		expect(container.querySelector<HTMLButtonElement>('#voice-button')!.disabled).toBe(true);
		// A recording started during the flash cannot be clicked either.
		status('Recording');
		await vi.waitFor(() => expect(container.querySelector('#voice-button')?.getAttribute('aria-label')).toBe('Stop recording'));
		expect(container.querySelector<HTMLButtonElement>('#voice-button')!.disabled).toBe(true);
		status('Idle');

		await vi.advanceTimersByTimeAsync(1000);
		folder.put('newer', note('Again.', new Date(Date.now() + 1000).toISOString()));
		window.dispatchEvent(new Event(PIPELINE_EVENTS.COMPLETE));
		await vi.waitFor(() => expect(bridge.callsOf('plugin:fs|read_dir')).toHaveLength(3));
		await vi.advanceTimersByTimeAsync(1000);
		expect(pill(container, 'pasted')).toBe('true');
		await vi.advanceTimersByTimeAsync(600);
		expect(pill(container, 'pasted')).toBe('false');
		expect(overlayCalls()).toEqual([]);
		expect(bridge.emitted).toEqual([]);
	});

	it('follows the runtime status: pills, status line and button', async () => {
		const cancel = vi.fn();
		bridge.handle('cancel_dictation', cancel);
		const { container } = render(Page);
		const line = () => container.querySelector('#status-line')?.textContent ?? null;
		const button = () => container.querySelector<HTMLButtonElement>('#voice-button')!;
		await waitFor(() => expect(button()).toBeTruthy());
		expect(line()).toBeNull();
		status('Recording');
		await waitFor(() => expect(line()).toBe('Listening...'));
		expect(pill(container, 'listening')).toBe('true');
		expect(pill(container, 'ready')).toBe('false');
		status('Pasting');
		await waitFor(() => expect(line()).toBe('Transcribing on this computer...'));
		expect(button().getAttribute('aria-label')).toBe('Cancel processing');
		expect(button().getAttribute('aria-busy')).toBe('true');
		await fireEvent.click(button());
		await waitFor(() => expect(cancel).toHaveBeenCalledTimes(1));
		status('Idle');
		await waitFor(() => expect(button().getAttribute('aria-label')).toBe('Start recording'));
		expect(overlayCalls()).toEqual([]);
	});

	it('marks itself interactive once, with the stored settings shown, before its captures arrive', async () => {
		folder.put('one', note('Only capture', new Date().toISOString()));
		// The stored auto-paste choice differs from its default.
		settings.set('output.transcription.cursor', !settings.get('output.transcription.cursor'));
		const stored = settings.get('output.transcription.cursor');
		await velloria.whenStored();
		let answerListing!: () => void;
		const listing = new Promise<void>((resolve) => (answerListing = resolve));
		bridge.handle('plugin:fs|read_dir', async () => {
			await listing;
			return [...folder.files.keys()].map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false }));
		});
		const { container } = render(Page);
		await waitFor(() => expect(performance.getEntriesByName(HOME_INTERACTIVE_MARK)).toHaveLength(1));
		expect(container.querySelector('#voice-button')).toBeTruthy();
		expect(container.querySelector('#auto-paste')?.getAttribute('aria-checked')).toBe(String(stored));
		expect(bridge.callsOf('plugin:fs|read_dir')).toHaveLength(1);
		// The list fills in once the folder answers, with no second mark.
		await fireEvent.click(container.querySelector('#fold-captures')!);
		answerListing();
		await waitFor(() => expect(container.querySelector('#latest-capture .transcript')?.textContent).toBe('Only capture'));
		expect(performance.getEntriesByName(HOME_INTERACTIVE_MARK)).toHaveLength(1);
	});

	it('Delete removes the row, the recording and its note without a flash; Copy writes the transcript', async () => {
		bridge.handle('plugin:clipboard-manager|write_text', null);
		folder.put('a', note('Keep me', '2024-01-01T00:00:00Z'));
		folder.put('b', note('Delete me', '2024-02-01T00:00:00Z'));
		const { container } = render(Page);
		await fireEvent.click(container.querySelector('#fold-captures')!);
		await waitFor(() => expect(container.querySelector('#latest-capture')?.getAttribute('data-id')).toBe('b'));
		await fireEvent.click(container.querySelector('#latest-capture [aria-label="Copy to Clipboard"]')!);
		await waitFor(() => expect(bridge.callsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: 'Delete me' }]));
		await fireEvent.click(container.querySelector('#latest-capture [aria-label="Delete Recording"]')!);
		await waitFor(() => expect(container.querySelector('#latest-capture')?.getAttribute('data-id')).toBe('a'));
		expect([...folder.files.keys()]).toEqual(['a.wav', 'a.md']);
		expect(pill(container, 'pasted')).toBe('false');
		expect(bridge.emitted).toEqual([]);
	});
});

describe('overlay window', () => {
	beforeEach(() => setup('overlay'));

	it('says what dictation does and never shows or hides itself', async () => {
		folder.put('a', note('Hidden here', new Date().toISOString()));
		const { container } = render(Page);
		const text = () => container.querySelector('#overlay-text')?.textContent ?? null;
		await waitFor(() => expect(container.querySelector('#overlay-pill')).toBeTruthy());
		expect(text()).toBeNull();
		status('Recording');
		await waitFor(() => expect(text()).toBe('Listening...'));
		status('Pasting');
		await waitFor(() => expect(text()).toBe('Transcribing...'));
		status('Idle');
		bridge.fire('dictation-pasted');
		await waitFor(() => expect(text()).toBe('Pasted!'));
		expect(overlayCalls()).toEqual([]);
		expect(bridge.callsOf('plugin:fs|read_dir')).toEqual([]);
		expect(bridge.callsOf('plugin:window|set_size')).toEqual([]);
		expect(performance.getEntriesByName(HOME_INTERACTIVE_MARK)).toEqual([]);
	});
});
