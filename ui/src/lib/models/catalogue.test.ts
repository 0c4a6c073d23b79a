import { describe, expect, it } from 'vitest';
import {
	PARAKEET_MODELS,
	WHISPER_MODELS,
	findCatalogueModel,
	isModelSizeReady,
	recommendation,
} from './catalogue';

describe('the catalogue', () => {
	it('has one address per file, and the Parakeet size is the sum of its files', () => {
		const urls = [...WHISPER_MODELS.map((m) => m.file.url), ...PARAKEET_MODELS[0].files.map((f) => f.url)];
		expect(new Set(urls).size).toBe(11);
		for (const url of urls) expect(url).toMatch(/^https:\/\/huggingface\.co\/\S+$/);
		for (const model of WHISPER_MODELS) expect(model.file.url.endsWith(`/${model.file.filename}`)).toBe(true);
		for (const file of PARAKEET_MODELS[0].files) expect(file.url.endsWith(`/${file.filename}`)).toBe(true);
		expect(PARAKEET_MODELS[0].files.reduce((sum, f) => sum + f.sizeBytes, 0)).toBe(PARAKEET_MODELS[0].sizeBytes);
	});

	it('counts a file as complete from nine tenths of its size', () => {
		expect(isModelSizeReady(133_156_319, 147_951_465)).toBe(true);
		expect(isModelSizeReady(133_156_318, 147_951_465)).toBe(false);
	});

	it.each([
		['', undefined],
		['/m/ggml-base.en.bin', 'base.en'],
		['/m/ggml-base.bin', 'base'],
		['/Users/x/Downloads/ggml-tiny.en.bin', 'tiny.en'],
		['/d/models/parakeet/parakeet-tdt-0.6b-v3-int8', 'parakeet-tdt-0.6b-v3-int8'],
		['/d/models/parakeet/parakeet-tdt-0.6b-v3-int8/', undefined],
		['/m/ggml-base.bin.bak', undefined],
		['/m/other.bin', undefined],
		['/m/my-ggml-base.bin', undefined],
		['ggml-small.bin', 'small'],
	])('names the model at %j as %s', (path, id) => {
		expect(findCatalogueModel(path)?.id).toBe(id);
	});

	it.each([
		['arm64', 'macos', { modelId: 'base.en', badge: 'Recommended' }],
		['x86_64', 'linux', { modelId: 'tiny.en', badge: 'Recommended' }],
		[
			'x86_64',
			'macos',
			{ modelId: 'tiny.en', badge: 'Recommended for Intel', slowNote: 'May feel slow on Intel Macs' },
		],
	])('recommends on %s %s', (arch, platformName, expected) => {
		expect(recommendation(arch, platformName)).toEqual(expected);
	});
});
