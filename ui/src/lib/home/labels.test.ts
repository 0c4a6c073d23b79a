import { describe, expect, it } from 'vitest';
import { PARAKEET_MODELS, WHISPER_MODELS } from '$lib/models/catalogue';
import { engineSummary, nextTheme, relativeTime, themeLabel } from './labels';

describe('engineSummary', () => {
	const base = { service: 'parakeet', whisperModelPath: '', parakeetModelPath: '', profile: 'balanced' };
	it.each([
		['parakeet defaults', base, ['Parakeet', 'Parakeet TDT 0.6B v3 (INT8)', 'Balanced']],
		[
			'a catalogued Parakeet folder',
			{ ...base, parakeetModelPath: `/m/parakeet/${PARAKEET_MODELS[0].directoryName}` },
			['Parakeet', PARAKEET_MODELS[0].name, 'Balanced'],
		],
		['whisper default', { ...base, service: 'whispercpp' }, ['whisper.cpp', 'tiny.en', 'Balanced']],
		[
			'a catalogued Whisper file',
			{ ...base, service: 'whispercpp', whisperModelPath: `/m/${WHISPER_MODELS[0].file.filename}`, profile: 'intel-fast' },
			['whisper.cpp', WHISPER_MODELS[0].id, 'Fast on Intel and basic Macs'],
		],
		[
			'a Whisper file picked by hand',
			{ ...base, service: 'whispercpp', whisperModelPath: '/m/my-ggml-base.bin' },
			['whisper.cpp', 'Custom: my-ggml-base.bin', 'Balanced'],
		],
		[
			'a Parakeet folder picked by hand',
			{ ...base, parakeetModelPath: '/m/nemo-large/' },
			['Parakeet', 'Custom: nemo-large', 'Balanced'],
		],
		['an unknown profile', { ...base, profile: 'turbo' }, ['Parakeet', 'Parakeet TDT 0.6B v3 (INT8)', 'Balanced']],
	])('%s', (_, options, expected) => {
		expect(engineSummary(options)).toEqual(expected);
	});
});

it.each([
	['pastel', 'Light', 'dark'],
	['dark', 'Dark', 'tovra'],
	['tovra', 'Tovra Blue', 'pastel'],
	['sepia', 'Light', 'pastel'],
])('theme %s shows %s and cycles to %s', (theme, label, next) => {
	expect(themeLabel(theme)).toBe(label);
	expect(nextTheme(theme)).toBe(next);
});

it.each([
	[10_000, 'less than a minute ago'],
	[5 * 60_000, '5 minutes ago'],
	[3 * 3_600_000, 'about 3 hours ago'],
	[3 * 86_400_000, '3 days ago'],
	[400 * 86_400_000, 'about 1 year ago'],
])('%i ms ago reads "%s"', (ago, words) => {
	const now = Date.parse('2024-06-01T12:00:00Z');
	expect(relativeTime(new Date(now - ago).toISOString(), now)).toBe(words);
});

it('a time that cannot be read is "just now"', () => {
	expect(relativeTime('yesterday-ish')).toBe('just now');
});
