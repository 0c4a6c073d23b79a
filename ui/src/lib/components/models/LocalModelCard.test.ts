import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { renderToastArea } from '$lib/testing/toast-area';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import { WHISPER_DIR, fakeDisk, parakeet, whisperModel } from '$lib/testing/fake-model-disk';
import { deviceConfig } from '$lib/stores';
import { settings } from '$lib/stores';
import LocalModelCard from './LocalModelCard.svelte';

vi.mock('$lib/build-record', async (original) => ({
	buildRecord: { ...((await original()) as { buildRecord: object }).buildRecord, targetArch: 'x86_64' },
}));

let disk: ReturnType<typeof fakeDisk>;

function setUp(platformName: string) {
	disk = fakeDisk(installFakeBridge({ platform: platformName }));
}

beforeEach(() => {
	setUp('linux');
	settings.set('transcription.service', 'parakeet');
	deviceConfig.set('transcription.whispercpp.modelPath', '');
});

afterEach(() => {
	cleanup();
	vi.restoreAllMocks();
});

const stateOf = (container: HTMLElement) => container.querySelector('[data-state]')!.getAttribute('data-state');

describe('LocalModelCard', () => {
	it('goes from Download through the progress to Activated, and back when deleted', async () => {
		const { container } = render(LocalModelCard, { model: whisperModel('tiny.en') });
		await waitFor(() => expect(stateOf(container)).toBe('not-downloaded'));
		await fireEvent.click(screen.getByRole('button', { name: 'Download' }));
		await waitFor(() => expect(screen.getByRole('button', { name: /Activated/ })).toHaveProperty('disabled', true));
		expect(screen.getByText('Active')).toBeTruthy();
		expect(deviceConfig.get('transcription.whispercpp.modelPath')).toBe(`${WHISPER_DIR}/ggml-tiny.en.bin`);
		await fireEvent.click(screen.getByRole('button', { name: `Delete ${whisperModel('tiny.en').name}` }));
		await waitFor(() => expect(screen.getByRole('button', { name: 'Download' })).toBeTruthy());
		expect(deviceConfig.get('transcription.whispercpp.modelPath')).toBe('');
	});

	it('cancels a download when the person deletes the downloading card, and offers Download again', async () => {
		disk.hold();
		const { container } = render(LocalModelCard, { model: whisperModel('tiny.en') });
		await waitFor(() => expect(stateOf(container)).toBe('not-downloaded'));
		await fireEvent.click(screen.getByRole('button', { name: 'Download' }));
		await waitFor(() => expect(disk.held.size).toBe(1));
		expect(screen.getByText('0%')).toBeTruthy();
		await fireEvent.click(screen.getByRole('button', { name: `Cancel download of ${whisperModel('tiny.en').name}` }));
		await waitFor(() => expect(screen.getByRole('button', { name: 'Download' })).toBeTruthy());
		expect(stateOf(container)).toBe('not-downloaded');
		expect(disk.held.size).toBe(0);
		expect(screen.queryByText('Failed to download model')).toBeNull();
	});

	it('refreshes when another engine is chosen', async () => {
		disk.put(`${WHISPER_DIR}/ggml-base.en.bin`, 147951465);
		deviceConfig.set('transcription.whispercpp.modelPath', `${WHISPER_DIR}/ggml-base.en.bin`);
		const { container } = render(LocalModelCard, { model: whisperModel('base.en') });
		await waitFor(() => expect(stateOf(container)).toBe('ready'));
		expect(screen.getByText('Downloaded')).toBeTruthy();
		settings.set('transcription.service', 'whispercpp');
		await waitFor(() => expect(stateOf(container)).toBe('active'));
	});

	it.each([
		['linux', 'Recommended', false],
		['macos', 'Recommended for Intel', true],
	])('on x86-64 %s: tiny.en is "%s"; the Intel note: %s', async (platformName, badge, note) => {
		setUp(platformName);
		render(LocalModelCard, { model: whisperModel('tiny.en') });
		expect(screen.getByText(badge)).toBeTruthy();
		expect(screen.queryByText('May feel slow on Intel Macs')).toBeNull();
		cleanup();
		render(LocalModelCard, { model: parakeet });
		expect(screen.queryByText('May feel slow on Intel Macs') !== null).toBe(note);
		expect(screen.queryByText(/^Recommended/)).toBeNull();
	});

	// Storage refusing the model's path: nothing is selected and nothing
	// claims it was.
	it.each([
		['Activate', 'ready'],
		['Download', 'not-downloaded'],
	])('%s with a path storage refuses says so and selects nothing', async (button, initial) => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		if (initial === 'ready') disk.put(`${WHISPER_DIR}/ggml-base.en.bin`, 147951465);
		const setItem = localStorage.setItem.bind(localStorage);
		vi.spyOn(localStorage, 'setItem').mockImplementation((key: string, value: string) => {
			if (key.endsWith('transcription.whispercpp.modelPath')) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
			setItem(key, value);
		});
		await renderToastArea();
		const { container } = render(LocalModelCard, { model: whisperModel('base.en') });
		await waitFor(() => expect(stateOf(container)).toBe(initial));
		await fireEvent.click(screen.getByRole('button', { name: button }));
		await screen.findByText('Failed to activate model');
		expect(screen.getByText('Failed to store "transcription.whispercpp.modelPath": The quota has been exceeded.')).toBeTruthy();
		await waitFor(() => expect(stateOf(container)).toBe('ready'));
		expect(screen.queryByText(/activated/)).toBeNull();
		expect(screen.getByRole('button', { name: 'Activate' })).toBeTruthy();
		expect([settings.get('transcription.service'), deviceConfig.get('transcription.whispercpp.modelPath')]).toEqual(['parakeet', '']);
	});
});
