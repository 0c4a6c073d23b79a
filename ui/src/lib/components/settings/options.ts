// What the settings pages offer: the option lists with their labels, and the
// wording that differs between macOS and the other systems.
import { SUPPORTED_LANGUAGES_OPTIONS } from '$lib/constants/languages';
import { CLIPBOARD_BEHAVIOR_OPTIONS, PERFORMANCE_PROFILES, RECORDING_MODE_OPTIONS } from '$lib/stores';

export interface SelectOption {
	value: string;
	label: string;
	description?: string;
}

export { CLIPBOARD_BEHAVIOR_OPTIONS };

// The store's fourth mode, "list", is not offered.
export const WRITING_MODE_OPTIONS = [
	{ value: 'dictate', label: 'Dictate', description: 'Verbatim text without styling.' },
	{ value: 'clean_ramble', label: 'Clean Ramble', description: 'Cleans stutters, repetitions, and clause fillers.' },
	{ value: 'prompt', label: 'Prompt', description: 'Auto-formats into developer task/context templates.' },
] as const satisfies readonly SelectOption[];

export const THEME_OPTIONS = [
	{ value: 'pastel', label: 'Light' },
	{ value: 'dark', label: 'Dark' },
	{ value: 'tovra', label: 'Tovra Blue' },
] as const satisfies readonly SelectOption[];

// Hands-free has no arming flow yet, so it is not offered.
export const OFFERED_RECORDING_MODES: readonly SelectOption[] = RECORDING_MODE_OPTIONS.filter(
	(option) => option.value !== 'vad',
).map(({ value, label }) => ({ value, label }));

const OTHER_SYSTEM_PROFILE_TEXT: Record<string, { label: string; description: string }> = {
	balanced: { label: 'Balanced', description: 'Recommended default for most computers.' },
	'intel-fast': { label: 'Fast', description: 'Prioritizes low latency and lighter local processing.' },
	// The native recorder here always records at 16 kHz: the stored 48 kHz
	// changes nothing, and the text says so.
	'apple-silicon-accuracy': {
		label: 'Higher accuracy',
		description: 'Stores a 48 kHz preference; recordings on this system stay at 16 kHz, the rate the speech models use.',
	},
};

export function performanceProfileOptions(os: string): SelectOption[] {
	return PERFORMANCE_PROFILES.map(({ value, label, description }) =>
		os === 'macos' ? { value, label, description } : { value, ...OTHER_SYSTEM_PROFILE_TEXT[value] },
	);
}

export const OUTPUT_MODE_OPTIONS = [
	{ value: 'transcribe', label: 'Transcribe in Spoken Language (Native script)' },
	{ value: 'translate', label: 'Translate to English (Speak native language → Paste English)' },
] as const satisfies readonly SelectOption[];

export const RETENTION_STRATEGY_OPTIONS = [
	{ value: 'keep-forever', label: 'Keep all captures' },
	{ value: 'limit-count', label: 'Keep a limited history' },
] as const satisfies readonly SelectOption[];

export const MAX_CAPTURE_OPTIONS = [
	{ value: '0', label: 'Keep no history' },
	{ value: '5', label: 'Last 5 captures' },
	{ value: '10', label: 'Last 10 captures' },
	{ value: '25', label: 'Last 25 captures' },
	{ value: '50', label: 'Last 50 captures' },
	{ value: '100', label: 'Last 100 captures' },
] as const satisfies readonly SelectOption[];

export const LANGUAGE_OPTIONS: readonly SelectOption[] = SUPPORTED_LANGUAGES_OPTIONS.map(({ value, label }) => ({
	value,
	label: value === 'en' ? 'English (Default)' : label,
}));

export function labelOf(options: readonly SelectOption[], value: string, fallback: string): string {
	return options.find((option) => option.value === value)?.label ?? fallback;
}

export const SOUND_THEMES = [
	{ value: 'ambient', title: 'Ambient Soft', description: 'Lower-volume mellow cues for everyday use' },
	{ value: 'classic', title: 'Classic Chime', description: 'Mechanical alarm clock clicks and beeps' },
	{ value: 'modern', title: 'Modern Haptic', description: 'Short, clean mechanical blips and clicks' },
	{ value: 'scifi', title: 'Futuristic Sci-Fi', description: 'Bright bell chimes and synth success notes' },
] as const;
