import { beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { commands } from '$lib/commands';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeGlobalShortcutPlugin } from '$lib/testing/fake-global-shortcut-plugin';
import { globalShortcutKey } from '$lib/services/shortcuts/defaults';
import { globalShortcutManager } from '$lib/services/shortcuts/global-shortcut-manager';
import { deviceConfig } from '$lib/stores';
import { clearGlobalShortcut, setGlobalShortcut } from './global-shortcut-change';

const notify = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), warning: vi.fn() }));
vi.mock('$lib/rpc', async (original) => ({
	...(await original<typeof import('$lib/rpc')>()),
	rpc: { notify },
}));

const toggle = commands.find((command) => command.id === 'toggleManualRecording')!;
const KEY = globalShortcutKey('toggleManualRecording');
let bridge: FakeBridge;
let plugin: ReturnType<typeof installFakeGlobalShortcutPlugin>;

beforeAll(() => {
	bridge = installFakeBridge();
});

beforeEach(async () => {
	plugin = installFakeGlobalShortcutPlugin(bridge);
	await globalShortcutManager.unregisterAll();
	deviceConfig.set(KEY, 'Control+Shift+F8');
	await globalShortcutManager.register({ accelerator: 'Control+Shift+F8', callback: () => {}, on: ['Pressed'] });
	for (const fn of Object.values(notify)) fn.mockReset();
	bridge.calls.length = 0;
});

const titles = (fn: typeof notify.error) => fn.mock.calls.map(([options]) => options.title);

it('registers the new accelerator, lets the old one go and stores it', async () => {
	expect(await setGlobalShortcut(toggle, ['control', 'alt', 'k'])).toBe(true);
	expect(deviceConfig.get(KEY)).toBe('Control+Alt+K');
	expect([plugin.isHeld('Control+Alt+K'), plugin.isHeld('Control+Shift+F8')]).toEqual([true, false]);
	expect(notify.success).toHaveBeenCalledWith({
		title: 'Global shortcut set to Control+Alt+K',
		description: 'Press the shortcut to trigger "Toggle recording"',
	});
});

it('a refused accelerator leaves the old one registered and stored', async () => {
	plugin.take('Control+Alt+K');
	expect(await setGlobalShortcut(toggle, ['control', 'alt', 'k'])).toBe(false);
	expect(deviceConfig.get(KEY)).toBe('Control+Shift+F8');
	expect(plugin.isHeld('Control+Shift+F8')).toBe(true);
	expect(titles(notify.error)).toEqual(['Failed to register shortcut']);
});

it.each([
	[['shift'], 'shift'],
	[['a', 'b'], 'a+b'],
	[['Shift', 'A'], 'Shift+A'],
])('keys %j are an invalid combination and change nothing', async (keys, shown) => {
	expect(await setGlobalShortcut(toggle, keys)).toBe(false);
	expect(notify.error).toHaveBeenCalledWith({
		title: 'Invalid shortcut combination',
		description: `The key combination "${shown}" is not valid. Please try a different combination.`,
	});
	expect(deviceConfig.get(KEY)).toBe('Control+Shift+F8');
	expect(plugin.isHeld('Control+Shift+F8')).toBe(true);
	expect(bridge.callsOf('plugin:global-shortcut|unregister')).toEqual([]);
});

it('the manual text control+shift+a stores Control+Shift+A', async () => {
	expect(await setGlobalShortcut(toggle, 'control+shift+a'.split('+'))).toBe(true);
	expect(deviceConfig.get(KEY)).toBe('Control+Shift+A');
});

it('clearing lets the shortcut go and stores nothing', async () => {
	expect(await clearGlobalShortcut(toggle)).toBe(true);
	expect(deviceConfig.get(KEY)).toBeNull();
	expect(plugin.isHeld('Control+Shift+F8')).toBe(false);
	expect(titles(notify.success)).toEqual(['Global shortcut cleared']);
});
