import { describe, expect, it, vi } from 'vitest';
import { SOUND_URLS, createBlobPlayerFactory, createSoundService, type SoundPlayer } from './sound-service';
import { SOUND_EVENTS, SOUND_THEMES, soundSettingKeyMap } from './sound-table';

class FakePlayer implements SoundPlayer {
	currentTime = 0;
	volume = 1;
	play = vi.fn(async () => {});
	constructor(readonly url: string) {}
}

function service(theme: () => unknown) {
	const players: FakePlayer[] = [];
	const sound = createSoundService({
		soundTheme: theme,
		createPlayer: (url) => {
			const player = new FakePlayer(url);
			players.push(player);
			return player;
		},
	});
	return { sound, players, playing: () => players.filter((player) => player.play.mock.calls.length > 0) };
}

const START = ['manual-start', 'vad-start'];
const STOP = ['manual-stop', 'vad-stop', 'vad-capture'];
// Player (P1..P13) and sound by theme, in the order ambient, classic, modern, scifi.
const EXPECTED: Record<string, [number, string][]> = {
	...Object.fromEntries(START.map((e) => [e, [[10, 'blip'], [1, 'press'], [4, 'tick'], [7, 'chime']]])),
	...Object.fromEntries(STOP.map((e) => [e, [[11, 'blip'], [2, 'blip'], [5, 'snoozeA'], [8, 'bell']]])),
	'manual-cancel': [[12, 'tick'], [3, 'tick'], [6, 'snoozeB'], [9, 'tick']],
	transcriptionComplete: [[13, 'blip'], [2, 'blip'], [5, 'snoozeA'], [8, 'bell']],
	transformationComplete: [[13, 'blip'], [2, 'blip'], [5, 'snoozeA'], [7, 'chime']],
	'some-new-event': [[13, 'blip'], [2, 'blip'], [5, 'snoozeA'], [7, 'chime']],
};

describe('sound service', () => {
	it('every event has a setting and a row', () => {
		expect(Object.keys(soundSettingKeyMap)).toEqual([...SOUND_EVENTS]);
		expect(Object.keys(EXPECTED)).toEqual(expect.arrayContaining([...SOUND_EVENTS]));
	});

	const cases = Object.entries(EXPECTED).flatMap(([event, row]) =>
		SOUND_THEMES.map((theme, i) => [event, theme.value, theme.volume, row[i][0], row[i][1]] as const),
	);
	it.each(cases)('%s in %s plays at %d through P%d (%s)', async (event, theme, volume, number, sound) => {
		const { sound: service_, players, playing } = service(() => theme);
		expect(await service_.playSound(event)).toEqual({ data: undefined, error: null });
		expect(players).toHaveLength(13);
		expect(playing()).toEqual([players[number - 1]]);
		expect(players[number - 1]).toMatchObject({ url: SOUND_URLS[sound as keyof typeof SOUND_URLS], volume });
	});

	it.each([['neon'], [undefined], [null], [42]])('theme %j plays as ambient at 0.32', async (theme) => {
		const { sound, players, playing } = service(() => theme);
		await sound.playSound('manual-start');
		expect(playing()).toEqual([players[9]]);
		expect(players[9]).toMatchObject({ url: SOUND_URLS.blip, volume: 0.32 });
	});

	it('the same event twice restarts its one player instead of overlapping', async () => {
		const { sound, players, playing } = service(() => 'scifi');
		await sound.playSound('transcriptionComplete');
		const [bell] = playing();
		bell.currentTime = 0.4;
		await sound.playSound('transcriptionComplete');
		expect(playing()).toEqual([bell]);
		expect(bell.currentTime).toBe(0);
		expect(bell.play).toHaveBeenCalledTimes(2);
		expect(players).toHaveLength(13);
	});

	it('reads the theme at each play', async () => {
		let theme = 'classic';
		const { sound, players } = service(() => theme);
		await sound.playSound('manual-start');
		theme = 'modern';
		await sound.playSound('manual-start');
		expect(players[0].play).toHaveBeenCalledTimes(1);
		expect(players[3].play).toHaveBeenCalledTimes(1);
		expect(players[3].volume).toBe(0.4);
	});

	it('a refused playback is a Play error', async () => {
		const { sound, players } = service(() => 'ambient');
		await sound.playSound('manual-stop');
		players[10].play.mockRejectedValueOnce(new DOMException('play() needs a user gesture', 'NotAllowedError'));
		const { data, error } = await sound.playSound('manual-stop');
		expect(data).toBeNull();
		expect(error).toMatchObject({ name: 'Play', message: 'Failed to play sound: play() needs a user gesture' });
	});

	it('the default players play each sound file from one blob of its bytes, data URLs as they are', async () => {
		const fetched: string[] = [];
		const sources: string[] = [];
		const createPlayer = createBlobPlayerFactory({
			fetch: async (url) => {
				fetched.push(url);
				return new Response(new Blob([url]));
			},
			createObjectURL: (blob) => `blob:${sources.length}:${blob.size}`,
			createAudio: (src) => {
				sources.push(src);
				return new FakePlayer(src);
			},
		});
		const { error } = await createSoundService({ soundTheme: () => 'modern', createPlayer }).playSound('manual-cancel');
		expect(error).toBeNull();
		const files = Object.values(SOUND_URLS).filter((url) => !url.startsWith('data:'));
		expect(fetched.sort()).toEqual(files.sort());
		expect(sources).toHaveLength(13);
		expect(sources.filter((src) => src === SOUND_URLS.tick)).toHaveLength(4);
		expect(sources.every((src) => src === SOUND_URLS.tick || src.startsWith('blob:'))).toBe(true);
	});

	it('a sound file that cannot be fetched is a Play error, and the next play fetches it again', async () => {
		let status = 404;
		const fetch = vi.fn(async () => new Response('x', { status }));
		const createPlayer = createBlobPlayerFactory({
			fetch,
			createObjectURL: () => 'blob:x',
			createAudio: (src) => new FakePlayer(src),
		});
		const sound = createSoundService({ soundTheme: () => 'classic', createPlayer });
		const failed = await sound.playSound('manual-start');
		expect(failed.error).toMatchObject({ name: 'Play' });
		expect(failed.error?.message).toContain('HTTP 404');
		status = 200;
		const calls = fetch.mock.calls.length;
		expect((await sound.playSound('manual-start')).error).toBeNull();
		expect(fetch.mock.calls.length).toBeGreaterThan(calls);
	});
});
