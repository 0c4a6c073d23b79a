import { describe, expect, it } from 'vitest';
import { SUPPORTED_LANGUAGES, SUPPORTED_LANGUAGES_OPTIONS, effectiveLanguage, languageLabel } from './languages';

describe('spoken languages', () => {
	it('lists English, Auto Detect, the Indian block, then the rest by code', () => {
		const labels = SUPPORTED_LANGUAGES_OPTIONS.map((option) => option.label);
		expect(SUPPORTED_LANGUAGES).toHaveLength(64);
		expect(labels.slice(0, 2)).toEqual(['English (Default)', 'Auto Detect']);
		expect(SUPPORTED_LANGUAGES.slice(2, 15)).toEqual([
			'kn', 'hi', 'ta', 'te', 'ml', 'bn', 'gu', 'mr', 'pa', 'ur', 'sa', 'as', 'ne',
		]);
		expect(labels[2]).toBe('Kannada (ಕನ್ನಡ)');
		expect(labels[14]).toBe('Nepali (नेपाली)');
		const rest = SUPPORTED_LANGUAGES.slice(15);
		expect(rest).toEqual([...rest].sort());
		expect(labels[15]).toBe('Afrikaans');
		expect(labels.at(-1)).toBe('Chinese');
		expect(new Set(SUPPORTED_LANGUAGES).size).toBe(64);
	});

	it.each([
		['en', 'English (Default)'],
		['auto', 'Auto Detect'],
		['sa', 'Sanskrit (संस्कृतम्)'],
		['tl', 'Tagalog'],
		['xx', undefined],
		['toString', undefined],
		['', undefined],
	])('the label of %j is %j', (code, label) => {
		expect(languageLabel(code)).toBe(label);
	});

	it.each([
		['hi', 'hi'],
		['auto', 'auto'],
		['xx', 'en'],
		['', 'en'],
		[' de', 'en'],
		['toString', 'en'],
	])('the stored language %j stands for %j', (stored, code) => {
		expect(effectiveLanguage(stored)).toBe(code);
	});
});
