// Which sound each event plays in each theme, and how loud each theme is.

export const SOUND_EVENTS = [
	'manual-start',
	'manual-stop',
	'manual-cancel',
	'vad-start',
	'vad-capture',
	'vad-stop',
	'transcriptionComplete',
	'transformationComplete',
] as const;

export type SoundEvent = (typeof SOUND_EVENTS)[number];

/** The settings-store switch of each event. */
export const soundSettingKeyMap = {
	'manual-start': 'sound.manualStart',
	'manual-stop': 'sound.manualStop',
	'manual-cancel': 'sound.manualCancel',
	'vad-start': 'sound.vadStart',
	'vad-capture': 'sound.vadCapture',
	'vad-stop': 'sound.vadStop',
	transcriptionComplete: 'sound.transcriptionComplete',
	transformationComplete: 'sound.transformationComplete',
} as const satisfies Record<SoundEvent, string>;

export const SOUND_THEMES = [
	{ value: 'ambient', label: 'Ambient Soft', description: 'Lower-volume mellow cues for everyday use', volume: 0.32 },
	{ value: 'classic', label: 'Classic Chime', description: 'Mechanical alarm clock clicks and beeps', volume: 0.46 },
	{ value: 'modern', label: 'Modern Haptic', description: 'Short, clean mechanical blips and clicks', volume: 0.4 },
	{ value: 'scifi', label: 'Futuristic Sci-Fi', description: 'Bright bell chimes and synth success notes', volume: 0.36 },
] as const;

export type SoundTheme = (typeof SOUND_THEMES)[number]['value'];

export type SoundName = 'blip' | 'press' | 'snoozeA' | 'snoozeB' | 'chime' | 'bell' | 'tick';

/**
 * The players, each bound to one sound; events that share a player restart
 * it rather than overlap. Index 0 is P1.
 */
export const PLAYER_SOUNDS: readonly SoundName[] = [
	'press', 'blip', 'tick', 'tick', 'snoozeA', 'snoozeB', 'chime', 'bell', 'tick', 'blip', 'blip', 'tick', 'blip',
];

type Row = Record<SoundTheme, number>;

// Player numbers (P1..P13) by theme.
const START: Row = { ambient: 10, classic: 1, modern: 4, scifi: 7 };
const STOP: Row = { ambient: 11, classic: 2, modern: 5, scifi: 8 };
const CANCEL: Row = { ambient: 12, classic: 3, modern: 6, scifi: 9 };
const TRANSCRIBED: Row = { ambient: 13, classic: 2, modern: 5, scifi: 8 };
const OTHER: Row = { ambient: 13, classic: 2, modern: 5, scifi: 7 };

const ROW_OF_EVENT: Record<string, Row> = {
	'manual-start': START,
	'vad-start': START,
	'manual-stop': STOP,
	'vad-stop': STOP,
	'vad-capture': STOP,
	'manual-cancel': CANCEL,
	transcriptionComplete: TRANSCRIBED,
};

/** A stored theme as one of the four; anything else is "ambient". */
export function normalizeSoundTheme(value: unknown): SoundTheme {
	return SOUND_THEMES.find((theme) => theme.value === value)?.value ?? 'ambient';
}

export function themeVolume(theme: SoundTheme): number {
	return SOUND_THEMES.find((entry) => entry.value === theme)!.volume;
}

/** The player number (1..13) of an event in a theme; unknown events sound as "transformationComplete". */
export function playerNumber(event: string, theme: SoundTheme): number {
	const row = Object.hasOwn(ROW_OF_EVENT, event) ? ROW_OF_EVENT[event] : OTHER;
	return row[theme];
}
