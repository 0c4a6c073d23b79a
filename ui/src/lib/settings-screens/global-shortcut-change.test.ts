import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { commands } from '$lib/commands';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeGlobalShortcutPlugin, installFakeNativeShortcuts } from '$lib/testing/fake-global-shortcut-plugin';
import { globalShortcutKey } from '$lib/services/shortcuts/defaults';
import { globalShortcutManager } from '$lib/services/shortcuts/global-shortcut-manager';
import { runtimeConfigSync } from '$lib/services/runtime-config/runtime-config-sync.svelte';
import { deviceConfig } from '$lib/stores';
import { clearGlobalShortcut, setGlobalShortcut, setTypedGlobalShortcut } from './global-shortcut-change';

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

it('a key the shell will not grab shows its reason and changes nothing', async () => {
	const reason =
		'Shortcut "A" is not allowed: a global shortcut needs Control, Alt, AltGr or Super, or a function key ' +
		'(F1 to F24), so that it cannot take keys typed in other applications';
	plugin.refuse('A', reason);
	expect(await setGlobalShortcut(toggle, ['a'])).toBe(false);
	expect(notify.error).toHaveBeenCalledWith({ title: 'Invalid shortcut combination', description: reason });
	expect(deviceConfig.get(KEY)).toBe('Control+Shift+F8');
	expect(plugin.isHeld('Control+Shift+F8')).toBe(true);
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

it('a typed ctrl is Control, and a part that names no key is told and changes nothing', async () => {
	expect(await setTypedGlobalShortcut(toggle, 'ctrl+shift+f7')).toBe(true);
	expect(deviceConfig.get(KEY)).toBe('Control+Shift+F7');
	expect(await setTypedGlobalShortcut(toggle, 'ctrl+shfit+f6')).toBe(false);
	expect(notify.error).toHaveBeenCalledWith({
		title: 'Invalid shortcut combination',
		description: '"shfit" is not a key or modifier name.',
	});
	expect(deviceConfig.get(KEY)).toBe('Control+Shift+F7');
	expect(plugin.isHeld('Control+Shift+F7')).toBe(true);
});

it('clearing lets the shortcut go and stores nothing', async () => {
	expect(await clearGlobalShortcut(toggle)).toBe(true);
	expect(deviceConfig.get(KEY)).toBeNull();
	expect(plugin.isHeld('Control+Shift+F8')).toBe(false);
	expect(titles(notify.success)).toEqual(['Global shortcut cleared']);
});

describe('a key the native side can hold', () => {
	let native: ReturnType<typeof installFakeNativeShortcuts>;
	const steps = () =>
		bridge.calls
			.map(({ command, args }) => `${command.replace('plugin:global-shortcut|', '')} ${args.shortcuts ?? ''}`.trim())
			.filter((step) => !step.startsWith('is_registered'));

	// As after start-up: the native side holds the toggle key, the page not.
	beforeEach(async () => {
		await globalShortcutManager.unregisterAll();
		native = installFakeNativeShortcuts(bridge, plugin);
		expect(await runtimeConfigSync.syncNowAndReloadNativeShortcuts()).toEqual(['toggleManualRecording']);
		expect(native.holds('Control+Shift+F8')).toBe(true);
		bridge.calls.length = 0;
	});

	it('is proved free by the page, then handed to the native side alone', async () => {
		expect(await setGlobalShortcut(toggle, ['control', 'alt', 'k'])).toBe(true);
		expect(steps()).toEqual([
			'register Control+Alt+K',
			'unregister Control+Alt+K',
			'write_runtime_config',
			'reload_native_global_shortcuts',
		]);
		expect([native.holds('Control+Alt+K'), native.holds('Control+Shift+F8')]).toEqual([true, false]);
		expect(plugin.held.size).toBe(0);
		expect(titles(notify.success)).toEqual(['Global shortcut set to Control+Alt+K']);
	});

	// An unwritten configuration reloads the old key: the native side then
	// holds a key, but not this one.
	it.each(['reload_native_global_shortcuts', 'write_runtime_config'])(
		'stays with the page when %s fails',
		async (broken) => {
			bridge.reject(broken, 'disk full');
			expect(await setGlobalShortcut(toggle, ['control', 'alt', 'k'])).toBe(true);
			expect([plugin.isHeld('Control+Alt+K'), native.holds('Control+Alt+K')]).toEqual([true, false]);
			expect(native.holds('Control+Shift+F8')).toBe(true);
			expect(deviceConfig.get(KEY)).toBe('Control+Alt+K');
		},
	);

	it('taken by another application leaves the native key and the setting as they were', async () => {
		plugin.take('Control+Alt+K');
		expect(await setGlobalShortcut(toggle, ['control', 'alt', 'k'])).toBe(false);
		expect(steps()).toEqual(['register Control+Alt+K']);
		expect(native.holds('Control+Shift+F8')).toBe(true);
		expect(deviceConfig.get(KEY)).toBe('Control+Shift+F8');
	});

	it('is not asked for by the other commands', async () => {
		const start = commands.find((command) => command.id === 'startManualRecording')!;
		expect(await setGlobalShortcut(start, ['control', 'alt', 'j'])).toBe(true);
		expect(plugin.isHeld('Control+Alt+J')).toBe(true);
		expect(bridge.callsOf('reload_native_global_shortcuts')).toEqual([]);
	});
});
