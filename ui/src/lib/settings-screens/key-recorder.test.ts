import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { KeyRecorder, TAKE_SETTLE_MS } from './key-recorder.svelte';

let takes: string[][];
let recorder: KeyRecorder;
beforeEach(() => {
	vi.useFakeTimers();
	takes = [];
	recorder = new KeyRecorder((keys) => takes.push(keys));
	recorder.start();
});
afterEach(() => vi.useRealTimers());

it('keys pressed within the settle time make one take, in the order first seen', () => {
	recorder.update(['meta']);
	vi.advanceTimersByTime(TAKE_SETTLE_MS - 50);
	recorder.update(['meta', 'shift']);
	vi.advanceTimersByTime(TAKE_SETTLE_MS - 50);
	recorder.update(['meta', 'shift', 'f8']);
	expect(takes).toEqual([]);
	vi.advanceTimersByTime(TAKE_SETTLE_MS);
	expect(takes).toEqual([['meta', 'shift', 'f8']]);
	expect(recorder.listening).toBe(false);
	// No longer listening: later keys record nothing.
	recorder.update(['a']);
	vi.advanceTimersByTime(TAKE_SETTLE_MS);
	expect(takes).toHaveLength(1);
});

it('letting every key go ends the take at once', () => {
	recorder.update(['shift']);
	recorder.update([]);
	expect(takes).toEqual([['shift']]);
});

it('escape drops the take', () => {
	recorder.update(['control']);
	recorder.update(['control', 'escape']);
	vi.advanceTimersByTime(TAKE_SETTLE_MS * 2);
	recorder.update([]);
	expect(takes).toEqual([]);
	expect(recorder.listening).toBe(false);
});
