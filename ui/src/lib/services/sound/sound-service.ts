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

export function createSoundService(options: {
	/** The stored "sound.theme" setting, read at each play. */
	soundTheme: () => unknown;
	createPlayer?: (url: string) => SoundPlayer;
}): SoundService {
	const createPlayer = options.createPlayer ?? ((url: string) => new Audio(url));
	// Made at the first play, not at import, so that loading the module
	// needs no audio element.
	let players: SoundPlayer[] | undefined;

	return {
		async playSound(event) {
			return tryAsync<undefined, SoundError, undefined>({
				try: async () => {
					players ??= PLAYER_SOUNDS.map((name) => createPlayer(SOUND_URLS[name]));
					const theme = normalizeSoundTheme(options.soundTheme());
					const player = players[playerNumber(event, theme) - 1];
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
