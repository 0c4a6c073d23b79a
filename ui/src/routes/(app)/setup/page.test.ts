import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import { fakeDisk, PARAKEET_DIR } from '$lib/testing/fake-model-disk';
import { deviceConfig, settings } from '$lib/stores';
import SetupPage from './+page.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$lib/services/analytics/diag', () => ({ diag: vi.fn() }));

function setUp(platformName: string) {
	const fake = installFakeBridge({ platform: platformName });
	fake.handle('plugin:macos-permissions|check_microphone_permission', false);
	fakeDisk(fake);
	fake.handle('plugin:window|set_min_size', null);
	fake.handle('plugin:window|set_size', null);
	fake.handle('check_app_translocation', false);
	fake.handle('repair_accessibility_permissions_if_needed', { trusted: true, relaunchRequired: false, didReset: false });
	fake.handle('plugin:macos-permissions|check_accessibility_permission', true);
	return fake;
}

beforeEach(() => {
	settings.set('transcription.service', 'whispercpp');
	deviceConfig.set('transcription.whispercpp.modelPath', '');
	deviceConfig.set('transcription.parakeet.modelPath', '');
});
afterEach(() => cleanup());

describe('set-up page', () => {
	it('on Linux speaks of the X server and input devices, never of System Settings', async () => {
		setUp('linux');
		const { container } = render(SetupPage);
		await waitFor(() => expect(screen.getByText(/No input device found/)).toBeTruthy());
		expect(screen.getByText('Keyboard access')).toBeTruthy();
		expect(container.textContent).not.toMatch(/System Settings|this Mac|macOS/);
		expect(container.querySelector('[data-row="model"]')!.textContent).toContain('Required');
		expect((container.querySelector('[data-finish]') as HTMLButtonElement).disabled).toBe(true);
		expect(container.querySelectorAll('[data-model]')).toHaveLength(7);
	});

	it('on macOS shows the Accessibility and microphone buttons', async () => {
		setUp('macos');
		render(SetupPage);
		await waitFor(() => expect(screen.getByRole('button', { name: 'Allow Microphone' })).toBeTruthy());
		expect(screen.getByText('Accessibility')).toBeTruthy();
	});

	// Without a network the catalogue cannot help: the model is picked with
	// the settings' own selector, which then also selects its engine.
	it('picks a model folder by hand through the dialog, starting in the models folder', async () => {
		const fake = setUp('linux');
		fake.handle('plugin:dialog|open', '/home/me/my-parakeet');
		fake.handle('plugin:fs|read_dir', [{ name: 'vocab.txt', isDirectory: false, isFile: true, isSymlink: false }]);
		const { container } = render(SetupPage);
		const parakeetSelector = container.querySelector('[data-model-selector="Parakeet Model"]')!;
		await fireEvent.click(parakeetSelector.querySelector('[role=tab]:nth-child(2)')!);
		await fireEvent.click(await screen.findByRole('button', { name: 'Browse for model directory' }));
		await waitFor(() => expect(deviceConfig.get('transcription.parakeet.modelPath')).toBe('/home/me/my-parakeet'));
		expect(settings.get('transcription.service')).toBe('parakeet');
		expect(fake.callsOf('plugin:dialog|open')).toEqual([
			{ options: { title: 'Select Parakeet Model Directory', defaultPath: PARAKEET_DIR, directory: true, multiple: false } },
		]);
		await waitFor(() => expect(container.querySelector('[data-row="model"]')!.textContent).toContain('Custom: my-parakeet'));
	});

	it('names a hand-picked model and lets it count', async () => {
		setUp('linux');
		deviceConfig.set('transcription.whispercpp.modelPath', '/home/me/my-finetune.bin');
		const { container } = render(SetupPage);
		expect(container.querySelector('[data-row="model"]')!.textContent).toContain('Custom: my-finetune.bin');
	});
});
