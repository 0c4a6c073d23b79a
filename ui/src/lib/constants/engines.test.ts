import { describe, expect, it } from 'vitest';
import {
	TRANSCRIPTION_SERVICES,
	TRANSCRIPTION_SERVICE_IDS,
	findTranscriptionService,
	transcriptionServiceCapabilities,
} from './engines';

describe('local engines', () => {
	it('lists Whisper then Parakeet, the capability keys in the same order', () => {
		expect(TRANSCRIPTION_SERVICES.map((service) => service.id)).toEqual(['whispercpp', 'parakeet']);
		expect(TRANSCRIPTION_SERVICE_IDS).toEqual(['whispercpp', 'parakeet']);
		for (const service of TRANSCRIPTION_SERVICES) {
			expect(service.location).toBe('local');
			expect(service.icon).toMatch(/^<svg [^>]*xmlns="http:\/\/www.w3.org\/2000\/svg"/);
			expect(transcriptionServiceCapabilities(service.id)?.label).toBe(service.name);
		}
	});

	it.each([
		['whispercpp', 'Whisper C++', 'transcription.whispercpp.modelPath', true, { supportsPrompt: true, supportsTemperature: false, supportsLanguage: true }],
		['parakeet', 'Parakeet', 'transcription.parakeet.modelPath', false, { supportsPrompt: false, supportsTemperature: false, supportsLanguage: false }],
	])('%s: its row and capabilities', (id, name, field, invert, capabilities) => {
		expect(findTranscriptionService(id)).toMatchObject({ name, modelPathField: field, invertInDarkMode: invert });
		expect(transcriptionServiceCapabilities(id)).toEqual({ label: name, location: 'local', models: null, capabilities });
	});

	it.each(['openai', '', 'Parakeet', 'constructor', '__proto__'])('%j selects no engine', (id) => {
		expect(findTranscriptionService(id)).toBeUndefined();
		expect(transcriptionServiceCapabilities(id)).toBeUndefined();
	});
});
