import { afterEach, beforeEach, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { fakeDisk } from '$lib/testing/fake-model-disk';
import { deviceConfig, settings } from '$lib/stores';
import Page from './+page.svelte';

let bridge: FakeBridge;
beforeEach(() => {
	bridge = installFakeBridge();
	fakeDisk(bridge);
	settings.set('transcription.language', 'en');
	settings.set('transcription.translateToEnglish', false);
	deviceConfig.set('transcription.whispercpp.modelPath', '');
	deviceConfig.set('transcription.parakeet.modelPath', '');
});
afterEach(() => cleanup());

const languageSelect = () => document.getElementById('dictation-language') as HTMLSelectElement;

it('with Parakeet the language choice is disabled and the output mode is gone', async () => {
	settings.set('transcription.service', 'parakeet');
	render(Page);
	expect(languageSelect().disabled).toBe(true);
	expect(screen.getByText(/Parakeet is optimized for English transcription/)).toBeTruthy();
	expect(document.getElementById('translation-mode')).toBeNull();
	expect(screen.getByText('Parakeet Model')).toBeTruthy();
});

it('with Whisper the language and output mode write their settings at once', async () => {
	settings.set('transcription.service', 'whispercpp');
	render(Page);
	expect(languageSelect().disabled).toBe(false);
	await fireEvent.change(languageSelect(), { target: { value: 'hi' } });
	expect(settings.get('transcription.language')).toBe('hi');
	const mode = document.getElementById('translation-mode') as HTMLSelectElement;
	await fireEvent.change(mode, { target: { value: 'translate' } });
	expect(settings.get('transcription.translateToEnglish')).toBe(true);
	expect(screen.getByText(/Speak in Hindi \(हिन्दी\), and Tovra will translate/)).toBeTruthy();
});

it('warns when an English-only Whisper model meets another language', async () => {
	settings.set('transcription.service', 'whispercpp');
	deviceConfig.set('transcription.whispercpp.modelPath', '/x/ggml-base.en.bin');
	settings.set('transcription.language', 'hi');
	render(Page);
	const box = await screen.findByRole('alert');
	expect(box.textContent).toContain('ggml-base.en.bin');
	expect(box.textContent).toContain('Hindi (हिन्दी)');
	settings.set('transcription.language', 'auto');
	await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
});

it('a language outside the list shows English (Default) in the closed select', () => {
	settings.set('transcription.service', 'whispercpp');
	settings.set('transcription.language', 'xx');
	render(Page);
	expect(languageSelect().selectedOptions[0].textContent).toBe('English (Default)');
	expect(settings.get('transcription.language')).toBe('xx');
});

it('a language outside the list is English throughout the page', async () => {
	settings.set('transcription.service', 'whispercpp');
	deviceConfig.set('transcription.whispercpp.modelPath', '/x/ggml-base.en.bin');
	settings.set('transcription.language', 'xx');
	render(Page);
	expect(screen.getByText(/Speak in English \(Default\), and Tovra will transcribe/)).toBeTruthy();
	expect(screen.queryByRole('alert')).toBeNull();
});
