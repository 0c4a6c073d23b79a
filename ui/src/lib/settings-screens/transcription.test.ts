import { describe, expect, it } from 'vitest';
import { SETTINGS_DEFINITIONS } from '$lib/stores/settings-definitions';
import { ensureKnownService, isEnglishOnlyModel, lastPathComponent, needsMultilingual, supportsLanguage } from './transcription';

describe('the stored engine', () => {
	const storeWith = (value: string) => {
		const writes: string[] = [];
		return { writes, get: () => value, set: (_: 'transcription.service', next: string) => void writes.push(next) };
	};

	it.each([
		['whisper', [SETTINGS_DEFINITIONS['transcription.service'].defaultValue]],
		['', [SETTINGS_DEFINITIONS['transcription.service'].defaultValue]],
		['whispercpp', []],
		['parakeet', []],
	])('%j is replaced by %j', (stored, written) => {
		const store = storeWith(stored);
		ensureKnownService(store);
		expect(store.writes).toEqual(written);
	});

	it('falls back to the settings default, which is Parakeet', () => {
		expect(SETTINGS_DEFINITIONS['transcription.service'].defaultValue).toBe('parakeet');
	});

	it('allows a language choice only where the engine supports one', () => {
		expect([supportsLanguage('whispercpp'), supportsLanguage('parakeet'), supportsLanguage('other')]).toEqual([
			true,
			false,
			false,
		]);
	});
});

describe('the English-only warning', () => {
	it.each([
		['/x/ggml-base.en.bin', 'hi', false, true],
		['/x/ggml-base.en.bin', 'en', true, true],
		['/x/ggml-base.en.bin', 'auto', false, false],
		['/x/ggml-base.en.bin', 'en', false, false],
		['/x/ggml-tiny.en.q5.bin', 'de', false, true],
		['/x/ggml-base.bin', 'hi', true, false],
		['', 'hi', false, false],
	])('path %s, language %s, translate %s: %s', (path, language, translate, shown) => {
		expect(isEnglishOnlyModel(path) && needsMultilingual(language, translate)).toBe(shown);
	});

	it('names the file after the last slash', () => {
		expect(lastPathComponent('/x/models/ggml-base.en.bin')).toBe('ggml-base.en.bin');
		expect(lastPathComponent('/x/parakeet-tdt/')).toBe('parakeet-tdt');
	});
});
