// The committed sounds are what the table promises: every frame MPEG-1
// Layer III at 48 kHz, the files stereo at 128 kbit/s, the tick mono, each
// about as long as its role.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { TICK_DATA_URL } from './tick';

const KBITS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const RATES = [44100, 48000, 32000];

interface Frame {
	bitrate: number;
	sampleRate: number;
	mono: boolean;
}

// Walks the whole stream frame by frame; anything but a clean run of
// MPEG-1 Layer III frames is an error.
function frames(bytes: Uint8Array): Frame[] {
	const found: Frame[] = [];
	let at = 0;
	while (at < bytes.length) {
		const [a, b, c, d] = bytes.subarray(at, at + 4);
		if (a !== 0xff || (b & 0xfe) !== 0xfa) throw new Error(`no MPEG-1 Layer III frame at byte ${at}`);
		const bitrate = KBITS[c >> 4] * 1000;
		const sampleRate = RATES[(c >> 2) & 3];
		if (!bitrate || !sampleRate) throw new Error(`bad frame header at byte ${at}`);
		found.push({ bitrate, sampleRate, mono: d >> 6 === 3 });
		at += Math.floor((144 * bitrate) / sampleRate) + ((c >> 1) & 1);
	}
	if (at !== bytes.length) throw new Error('the last frame is cut short');
	return found;
}

// Sound length from the frames: the first frame is the encoder's tag, and
// the encoder adds about 0.05 s of delay and padding.
function seconds(list: Frame[]): number {
	return ((list.length - 1) * 1152) / 48000;
}

// Tests run in the interface's folder.
const fileBytes = (name: string) => new Uint8Array(readFileSync(resolve(`src/lib/assets/sounds/${name}.mp3`)));

describe('sound files', () => {
	it.each([
		['blip', 0.55],
		['press', 0.38],
		['snooze-a', 0.62],
		['snooze-b', 0.53],
		['chime', 2.0],
		['bell', 1.4],
	])('%s: 48 kHz, 128 kbit/s, stereo, about %d s', (name, length) => {
		const list = frames(fileBytes(name));
		expect(new Set(list.map((f) => `${f.sampleRate} ${f.bitrate} ${f.mono}`))).toEqual(new Set(['48000 128000 false']));
		expect(seconds(list)).toBeGreaterThanOrEqual(length);
		expect(seconds(list)).toBeLessThan(length + 0.06);
	});

	it('the tick is a small mono MP3 data URL of about 0.07 s', () => {
		const [head, body] = TICK_DATA_URL.split(',');
		expect(head).toBe('data:audio/mpeg;base64');
		expect(body.length).toBeLessThan(2000);
		const list = frames(Uint8Array.from(atob(body), (ch) => ch.charCodeAt(0)));
		expect(list.every((f) => f.mono && f.sampleRate === 48000)).toBe(true);
		expect(seconds(list)).toBeGreaterThanOrEqual(0.07);
		expect(seconds(list)).toBeLessThan(0.13);
	});
});
