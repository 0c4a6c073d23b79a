// Plays the short sound of an event in the current sound theme through the
// web view's audio elements.
import { defineErrors, withCause } from '$lib/native/errors';
import { tryAsync, type Result } from '$lib/native/result';
import bellUrl from '$lib/assets/sounds/bell.mp3';
import blipUrl from '$lib/assets/sounds/blip.mp3';
import chimeUrl from '$lib/assets/sounds/chime.mp3';
import pressUrl from '$lib/assets/sounds/press.mp3';
import snoozeAUrl from '$lib/assets/sounds/snooze-a.mp3';
import snoozeBUrl from '$lib/assets/sounds/snooze-b.mp3';
import { TICK_DATA_URL } from './tick';
import { PLAYER_SOUNDS, normalizeSoundTheme, playerNumber, themeVolume, type SoundName } from './sound-table';

export const SOUND_URLS: Record<SoundName, string> = {
	blip: blipUrl,
	press: pressUrl,
	snoozeA: snoozeAUrl,
	snoozeB: snoozeBUrl,
	chime: chimeUrl,
	bell: bellUrl,
	tick: TICK_DATA_URL,
};

export const SoundError = defineErrors({
	Play: ({ cause }: { cause: unknown }) => ({ message: withCause('Failed to play sound: {}', cause), cause }),
});
export type SoundError = ReturnType<typeof SoundError.Play>['error'];

/** The part of an audio element the service uses. */
export interface SoundPlayer {
	currentTime: number;
	volume: number;
	play(): Promise<void>;
}

export interface SoundService {
	/** Plays the event's sound whatever its on/off setting. */
	playSound(event: string): Promise<Result<undefined, SoundError>>;
}

type PlayerFactory = (url: string) => SoundPlayer | Promise<SoundPlayer>;

/**
 * Audio elements that play the sound files from blobs of their bytes. The
 * Linux web view plays no media straight from the application's own URL
 * scheme (the element fails as "not supported"), while a blob plays in every
 * web view; each file is fetched once however many players share it. Data
 * URLs play as they are.
 */
export function createBlobPlayerFactory(
	deps: {
		fetch?: (url: string) => Promise<Response>;
		createObjectURL?: (blob: Blob) => string;
		createAudio?: (src: string) => SoundPlayer;
	} = {},
): PlayerFactory {
	const load = deps.fetch ?? ((url: string) => fetch(url));
	const objectUrl = deps.createObjectURL ?? ((blob: Blob) => URL.createObjectURL(blob));
	const createAudio = deps.createAudio ?? ((src: string) => new Audio(src));
	const sources = new Map<string, Promise<string>>();
	const sourceOf = (url: string) => {
		let source = sources.get(url);
		if (!source) {
			source = (async () => {
				const response = await load(url);
				if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
				return objectUrl(await response.blob());
			})();
			// A failed fetch is tried again at the next play.
			source.catch(() => sources.delete(url));
			sources.set(url, source);
		}
		return source;
	};
	return async (url) => createAudio(url.startsWith('data:') ? url : await sourceOf(url));
}

export function createSoundService(options: {
	/** The stored "sound.theme" setting, read at each play. */
	soundTheme: () => unknown;
	createPlayer?: PlayerFactory;
}): SoundService {
	const createPlayer = options.createPlayer ?? createBlobPlayerFactory();
	// Made at the first play, not at import, so that loading the module
	// needs no audio element.
	let players: Promise<SoundPlayer[]> | undefined;

	return {
		async playSound(event) {
			return tryAsync<undefined, SoundError, undefined>({
				try: async () => {
					players ??= Promise.all(PLAYER_SOUNDS.map((name) => createPlayer(SOUND_URLS[name])));
					const made = players;
					const ready = await made.catch((cause) => {
						if (players === made) players = undefined;
						throw cause;
					});
					const theme = normalizeSoundTheme(options.soundTheme());
					const player = ready[playerNumber(event, theme) - 1];
					// A player still sounding starts again from the beginning.
					player.currentTime = 0;
					player.volume = themeVolume(theme);
					await player.play();
					return undefined;
				},
				catch: (cause) => SoundError.Play({ cause }),
			});
		},
	};
}
