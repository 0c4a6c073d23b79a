import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/svelte';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import { fakeDisk } from '$lib/testing/fake-model-disk';
import { deviceConfig, settings } from '$lib/stores';
import SetupPage from './+page.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$lib/services/analytics/diag', () => ({ diag: vi.fn() }));

function setUp(platformName: string) {
	const fake = installFakeBridge({ platform: platformName });
	fakeDisk(fake);
	fake.handle('plugin:window|set_min_size', null);
	fake.handle('plugin:window|set_size', null);
	fake.handle('check_app_translocation', false);
	fake.handle('repair_accessibility_permissions_if_needed', { trusted: true, relaunchRequired: false, didReset: false });
	fake.handle('plugin:macos-permissions|check_accessibility_permission', true);
	fake.handle('plugin:macos-permissions|check_microphone_permission', false);
}

beforeEach(() => {
	settings.set('transcription.service', 'whispercpp');
	deviceConfig.set('transcription.whispercpp.modelPath', '');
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

	it('names a hand-picked model and lets it count', async () => {
		setUp('linux');
		deviceConfig.set('transcription.whispercpp.modelPath', '/home/me/my-finetune.bin');
		const { container } = render(SetupPage);
		expect(container.querySelector('[data-row="model"]')!.textContent).toContain('Custom: my-finetune.bin');
	});
});
