import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RESTING_CLASS, restEndlessAnimationsWhileAway } from './motion';

describe('restEndlessAnimationsWhileAway', () => {
	let hidden = false;
	let focused = true;
	let stop: () => void = () => {};
	const resting = () => document.documentElement.classList.contains(RESTING_CLASS);
	const show = (value: boolean) => {
		hidden = !value;
		document.dispatchEvent(new Event('visibilitychange'));
	};
	const focus = (value: boolean) => {
		focused = value;
		window.dispatchEvent(new Event(value ? 'focus' : 'blur'));
	};

	beforeEach(() => {
		hidden = false;
		focused = true;
		vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
		vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
	});
	afterEach(() => {
		stop();
		vi.restoreAllMocks();
	});

	it.each([
		{ whenUnfocused: true, start: { hidden: false, focused: true }, resting: false },
		{ whenUnfocused: true, start: { hidden: false, focused: false }, resting: true },
		{ whenUnfocused: true, start: { hidden: true, focused: true }, resting: true },
		{ whenUnfocused: false, start: { hidden: false, focused: false }, resting: false },
		{ whenUnfocused: false, start: { hidden: true, focused: false }, resting: true },
	])('starts resting=$resting for $start (rest when unfocused: $whenUnfocused)', ({ whenUnfocused, start, resting: expected }) => {
		hidden = start.hidden;
		focused = start.focused;
		stop = restEndlessAnimationsWhileAway({ whenUnfocused });
		expect(resting()).toBe(expected);
	});

	it('follows the focus and the visibility of the main window', () => {
		stop = restEndlessAnimationsWhileAway({ whenUnfocused: true });
		expect(resting()).toBe(false);
		focus(false);
		expect(resting()).toBe(true);
		focus(true);
		expect(resting()).toBe(false);
		show(false);
		expect(resting()).toBe(true);
		show(true);
		expect(resting()).toBe(false);
	});

	it('keeps a window that never takes the focus moving while it is shown', () => {
		focused = false;
		stop = restEndlessAnimationsWhileAway({ whenUnfocused: false });
		focus(false);
		expect(resting()).toBe(false);
		show(false);
		expect(resting()).toBe(true);
		show(true);
		expect(resting()).toBe(false);
	});

	it('lets go of the root and the events when stopped', () => {
		stop = restEndlessAnimationsWhileAway({ whenUnfocused: true });
		focus(false);
		stop();
		expect(resting()).toBe(false);
		focus(false);
		expect(resting()).toBe(false);
	});
});
