import { afterEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { queryClient } from '$lib/native';
import { deviceConfig } from '$lib/stores';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import WithQueryClient from '$lib/testing/WithQueryClient.svelte';
import MicrophoneSelect from './MicrophoneSelect.svelte';

afterEach(() => {
	cleanup();
	queryClient.clear();
	deviceConfig.set('recording.native.deviceId', null);
	vi.restoreAllMocks();
});

// Two input devices may carry one name; choosing either stores that name.
it('lists a device name once however many devices carry it, and stores the choice', async () => {
	installFakeBridge().handle('enumerate_recording_devices', ['USB Audio', 'Built-in Audio', 'USB Audio']);
	render(WithQueryClient, { page: MicrophoneSelect });
	const trigger = await screen.findByRole('combobox', { name: 'Microphone' });
	await fireEvent.pointerDown(trigger, { pointerType: 'mouse', button: 0 });
	await waitFor(() =>
		expect(screen.getAllByRole('option').map((option) => option.textContent?.trim())).toEqual([
			expect.stringMatching(/^System default microphone/),
			'USB Audio',
			'Built-in Audio',
		]),
	);
	await fireEvent.pointerUp(screen.getByRole('option', { name: 'USB Audio' }), { pointerType: 'mouse', button: 0 });
	await waitFor(() => expect(deviceConfig.get('recording.native.deviceId')).toBe('USB Audio'));
});
