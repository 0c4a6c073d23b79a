// The home screen's words: the engine summary, the theme cycle and the
// relative time of a capture.
import { configuredModel, PARAKEET_MODELS } from '$lib/models/catalogue';
import { PERFORMANCE_PROFILES } from '$lib/stores';

// Parakeet rows by name, Whisper rows by id; a model picked by hand is custom.
function modelLabel(parakeet: boolean, path: string): string {
	const configured = configuredModel(parakeet ? 'parakeet' : 'whispercpp', path);
	switch (configured.kind) {
		case 'catalogue':
			return parakeet ? configured.model.name : configured.model.id;
		case 'custom':
			return configured.label;
		case 'none':
			return parakeet ? PARAKEET_MODELS[0].name : 'tiny.en';
	}
}

export function engineSummary(options: {
	service: string;
	whisperModelPath: string | null;
	parakeetModelPath: string | null;
	profile: string;
}): string[] {
	const parakeet = options.service === 'parakeet';
	const path = (parakeet ? options.parakeetModelPath : options.whisperModelPath) ?? '';
	const model = modelLabel(parakeet, path);
	const profile = PERFORMANCE_PROFILES.find((row) => row.value === options.profile)?.label ?? 'Balanced';
	return [parakeet ? 'Parakeet' : 'whisper.cpp', model, profile];
}

export const THEME_OPTIONS = [
	{ value: 'pastel', label: 'Light' },
	{ value: 'dark', label: 'Dark' },
	{ value: 'tovra', label: 'Tovra Blue' },
] as const;

export type ThemeValue = (typeof THEME_OPTIONS)[number]['value'];

export const themeLabel = (theme: string): string =>
	THEME_OPTIONS.find((option) => option.value === theme)?.label ?? 'Light';

export function nextTheme(theme: string): ThemeValue {
	const at = THEME_OPTIONS.findIndex((option) => option.value === theme);
	return at < 0 ? 'pastel' : THEME_OPTIONS[(at + 1) % THEME_OPTIONS.length].value;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const MONTH = 30 * DAY;
const YEAR = 365 * DAY;

const plural = (count: number, unit: string) => `${count} ${unit}${count === 1 ? '' : 's'}`;

function distance(ms: number): string {
	if (ms < 30_000) return 'less than a minute';
	if (ms < 90_000) return '1 minute';
	if (ms < 45 * MINUTE) return plural(Math.round(ms / MINUTE), 'minute');
	if (ms < 90 * MINUTE) return 'about 1 hour';
	if (ms < DAY) return `about ${plural(Math.round(ms / HOUR), 'hour')}`;
	if (ms < 2 * DAY) return '1 day';
	if (ms < MONTH) return plural(Math.round(ms / DAY), 'day');
	if (ms < 2 * MONTH) return 'about 1 month';
	if (ms < YEAR) return plural(Math.round(ms / MONTH), 'month');
	const years = Math.floor(ms / YEAR);
	return years === 1 ? 'about 1 year' : `about ${plural(years, 'year')}`;
}

// A capture's age in words; a time that cannot be read is "just now".
export function relativeTime(recordedAt: string, now: number = Date.now()): string {
	const at = Date.parse(recordedAt);
	if (Number.isNaN(at)) return 'just now';
	return `${distance(Math.max(0, now - at))} ago`;
}
