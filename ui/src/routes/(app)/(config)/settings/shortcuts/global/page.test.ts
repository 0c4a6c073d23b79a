import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeGlobalShortcutPlugin } from '$lib/testing/fake-global-shortcut-plugin';
import { globalShortcutManager } from '$lib/services/shortcuts/global-shortcut-manager';
import { registerGlobalCommands } from '$lib/services/shortcuts/global-shortcuts';
import { deviceConfig } from '$lib/stores';
import Page from './+page.svelte';

const notify = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), warning: vi.fn() }));
vi.mock('$lib/rpc', async (original) => ({ ...(await original<typeof import('$lib/rpc')>()), rpc: { notify } }));

const KEY = 'shortcuts.global.toggleManualRecording';
let bridge: FakeBridge;
let plugin: ReturnType<typeof installFakeGlobalShortcutPlugin>;
beforeAll(() => {
	bridge = installFakeBridge();
});
beforeEach(async () => {
	plugin = installFakeGlobalShortcutPlugin(bridge);
	await globalShortcutManager.unregisterAll();
	deviceConfig.set(KEY, 'Control+Shift+F8');
});
afterEach(() => cleanup());

const key = (type: 'keydown' | 'keyup', name: string) => fireEvent(window, new KeyboardEvent(type, { key: name, cancelable: true }));

it('records held keys into the fallback shortcut, and Escape records nothing', async () => {
	render(Page);
	expect(screen.getByText('Ctrl + Shift + F8')).toBeTruthy();
	await fireEvent.click(screen.getByRole('button', { name: 'Set shortcut' }));
	await screen.findByRole('button', { name: 'Recording keyboard shortcut' });
	await key('keydown', 'Control');
	await key('keydown', 'Escape');
	await key('keyup', 'Escape');
	await key('keyup', 'Control');
	expect(screen.getByRole('button', { name: 'Click to record keyboard shortcut' })).toBeTruthy();
	expect(deviceConfig.get(KEY)).toBe('Control+Shift+F8');

	await fireEvent.click(screen.getByRole('button', { name: 'Click to record keyboard shortcut' }));
	for (const name of ['Control', 'Alt', 'k']) await key('keydown', name);
	for (const name of ['k', 'Alt', 'Control']) await key('keyup', name);
	await waitFor(() => expect(deviceConfig.get(KEY)).toBe('Control+Alt+K'));
	expect(plugin.isHeld('Control+Alt+K')).toBe(true);
	expect(screen.getAllByText('Ctrl + Alt + K').length).toBeGreaterThan(0);
});

it('saves a combination typed by hand without taking the typed keys', async () => {
	render(Page);
	await fireEvent.click(screen.getByRole('button', { name: 'Set shortcut' }));
	await fireEvent.click(await screen.findByRole('button', { name: 'Edit manually' }));
	const field = screen.getByRole('textbox', { name: 'Shortcut' }) as HTMLInputElement;
	field.focus();
	await fireEvent.keyDown(field, { key: '§' });
	expect(notify.warning).not.toHaveBeenCalled();
	await fireEvent.input(field, { target: { value: 'control+shift+a' } });
	await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
	await waitFor(() => expect(deviceConfig.get(KEY)).toBe('Control+Shift+A'));
});

it('shows the fallback that was registered in place of a refused shortcut, and says so', async () => {
	plugin.take('Control+Shift+F8');
	await registerGlobalCommands([]);
	expect(plugin.isHeld('Control+Shift+F9')).toBe(true);
	render(Page);
	expect(screen.getByText('Ctrl + Shift + F9')).toBeTruthy();
	expect(screen.getByRole('status').textContent).toContain(
		'Ctrl + Shift + F8 could not be registered, so Ctrl + Shift + F9 is active instead.',
	);
	// Clearing lets go of the key that works; the notice goes with it.
	await fireEvent.click(screen.getByRole('button', { name: 'Clear shortcut' }));
	await waitFor(() => expect(deviceConfig.get(KEY)).toBeNull());
	expect(plugin.isHeld('Control+Shift+F9')).toBe(false);
	expect(screen.queryByRole('status')).toBeNull();
});

it('keeps a typed combination with an unknown part in the field, told, and saves it once mended', async () => {
	render(Page);
	await fireEvent.click(screen.getByRole('button', { name: 'Set shortcut' }));
	await fireEvent.click(await screen.findByRole('button', { name: 'Edit manually' }));
	const field = screen.getByRole('textbox', { name: 'Shortcut' }) as HTMLInputElement;
	await fireEvent.input(field, { target: { value: 'ctrl+shfit+f7' } });
	await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
	await waitFor(() =>
		expect(notify.error).toHaveBeenCalledWith({
			title: 'Invalid shortcut combination',
			description: '"shfit" is not a key or modifier name.',
		}),
	);
	expect(deviceConfig.get(KEY)).toBe('Control+Shift+F8');
	const kept = screen.getByRole('textbox', { name: 'Shortcut' }) as HTMLInputElement;
	expect(kept.value).toBe('ctrl+shfit+f7');
	await fireEvent.input(kept, { target: { value: 'ctrl+shift+f7' } });
	await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
	await waitFor(() => expect(deviceConfig.get(KEY)).toBe('Control+Shift+F7'));
	await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Shortcut' })).toBeNull());
});
