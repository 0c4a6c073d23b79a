import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeGlobalShortcutPlugin } from '$lib/testing/fake-global-shortcut-plugin';
import { commands, type CommandId, type ShortcutState } from '$lib/commands';
import { deviceConfig } from '$lib/stores';
import { defaultGlobalShortcuts, globalShortcutKey } from './defaults';
import { createGlobalShortcutManager, globalShortcutManager } from './global-shortcut-manager';
import { registerGlobalCommands, replaceGlobalShortcut } from './global-shortcuts';
import { resetGlobalShortcutsIfDuplicated } from './duplicates';
import { activeGlobalAccelerator } from './fallback.svelte';

const notify = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock('$lib/rpc', () => ({ rpc: { notify } }));
vi.mock('$lib/rpc/notify', () => ({ notify }));

let bridge: FakeBridge;
let plugin: ReturnType<typeof installFakeGlobalShortcutPlugin>;
const command = (id: CommandId) => commands.find((c) => c.id === id)!;
const pluginCalls = () => bridge.calls.filter((c) => c.command.startsWith('plugin:global-shortcut|'));
const sent = (verb: string) => bridge.callsOf(`plugin:global-shortcut|${verb}`).map((args) => args.shortcuts);
const store = (values: Partial<Record<CommandId, string | null>>) => {
	const all = { ...defaultGlobalShortcuts(), ...values };
	for (const c of commands) deviceConfig.set(globalShortcutKey(c.id), all[c.id]);
};

// One bridge for the file: the page's shortcut listener stays attached to it.
beforeAll(() => {
	bridge = installFakeBridge();
});

beforeEach(async () => {
	plugin = installFakeGlobalShortcutPlugin(bridge);
	await globalShortcutManager.unregisterAll();
	for (const command of ['start_dictation', 'stop_dictation', 'get_current_recording_id']) bridge.handle(command, null);
	bridge.calls.length = 0;
	notify.error.mockReset();
	notify.success.mockReset();
	store({});
});

describe('global shortcut manager', () => {
	const manager = createGlobalShortcutManager();
	const seen: string[] = [];
	const callback = (name: string) => (state: ShortcutState) => seen.push(`${name} ${state}`);
	beforeEach(async () => {
		seen.length = 0;
		await manager.unregisterAll();
	});

	it('registers with the plug-in and hands on the states asked for', async () => {
		expect(await manager.register({ accelerator: 'Control+Shift+F7', callback: callback('a'), on: ['Pressed'] })).toEqual({
			data: undefined,
			error: null,
		});
		expect(sent('register')).toEqual([['Control+Shift+F7']]);
		plugin.press('Control+Shift+F7', 'Pressed');
		plugin.press('Control+Shift+F7', 'Released');
		expect(seen).toEqual(['a Pressed']);
	});

	it('an invalid accelerator is refused before the plug-in is asked', async () => {
		await manager.register({ accelerator: 'Control+Shift+F7', callback: callback('a'), on: ['Pressed'] });
		bridge.calls.length = 0;
		const { error } = await manager.register({ accelerator: 'Control+Shift', callback: callback('b'), on: ['Pressed'] });
		expect(error).toMatchObject({
			name: 'InvalidFormat',
			message: "Invalid accelerator format: 'Control+Shift'. Must follow Electron accelerator specification.",
		});
		expect(pluginCalls()).toEqual([]);
		plugin.press('Control+Shift+F7');
		expect(seen).toEqual(['a Pressed']);
	});

	it('registering a held key again keeps its grab and serves the new callback', async () => {
		await manager.register({ accelerator: 'Control+Shift+F7', callback: callback('a'), on: ['Pressed'] });
		// An earlier load of the page may have registered another spelling.
		await manager.register({ accelerator: 'Ctrl+Shift+F7', callback: callback('b'), on: ['Pressed', 'Released'] });
		expect(sent('unregister')).toEqual([]);
		expect(sent('register')).toEqual([['Control+Shift+F7']]);
		plugin.press('Control+Shift+F7', 'Pressed');
		plugin.press('Control+Shift+F7', 'Released');
		expect(seen).toEqual(['b Pressed', 'b Released']);
	});

	it('two registrations of one free key at once: one grab, no failure', async () => {
		const results = await Promise.all([
			manager.register({ accelerator: 'Alt+F1', callback: callback('a'), on: ['Pressed'] }),
			manager.register({ accelerator: 'Alt+F1', callback: callback('b'), on: ['Pressed'] }),
		]);
		expect(results.map((r) => r.error)).toEqual([null, null]);
		expect(sent('register')).toEqual([['Alt+F1']]);
	});

	it.each([
		['is_registered', 'RegisterFailed', "Failed to register global shortcut 'Alt+F2': boom"],
		['register', 'RegisterFailed', "Failed to register global shortcut 'Alt+F2': boom"],
	])('a failing %s gives %s and leaves nothing to route', async (verb, name, message) => {
		bridge.reject(`plugin:global-shortcut|${verb}`, 'boom');
		expect((await manager.register({ accelerator: 'Alt+F2', callback: callback('a'), on: ['Pressed'] })).error).toMatchObject({
			name,
			message,
		});
		bridge.fire('tovra://global-shortcut', { shortcut: 'Alt+F2', id: null, state: 'Pressed' });
		expect(seen).toEqual([]);
	});

	it('a key another owner holds is refused with the plug-in message', async () => {
		plugin.take('Control+Shift+F8');
		const { error } = await manager.register({ accelerator: 'Control+Shift+F8', callback: callback('a'), on: ['Pressed'] });
		expect(error?.message).toBe(
			'Failed to register global shortcut \'Control+Shift+F8\': Shortcut "Control+Shift+F8" is already registered',
		);
	});

	it('unregister: a key not held succeeds at once; a failure keeps serving the key', async () => {
		expect((await manager.unregister('Alt+F3')).error).toBeNull();
		expect(sent('unregister')).toEqual([]);

		await manager.register({ accelerator: 'Alt+F3', callback: callback('a'), on: ['Pressed'] });
		bridge.reject('plugin:global-shortcut|unregister', 'cannot');
		expect((await manager.unregister('Alt+F3')).error).toMatchObject({
			name: 'UnregisterFailed',
			message: "Failed to unregister global shortcut 'Alt+F3': cannot",
		});
		plugin.press('Alt+F3');
		expect(seen).toEqual(['a Pressed']);

		bridge.reject('plugin:global-shortcut|unregister_all', 'stuck');
		expect((await manager.unregisterAll()).error).toMatchObject({
			name: 'UnregisterAllFailed',
			message: 'Failed to unregister all global shortcuts: stuck',
		});
	});
});

describe('global registration at start-up', () => {
	it('skips the commands the native side owns and registers the rest', async () => {
		const info = vi.spyOn(console, 'info').mockImplementation(() => {});
		store({ startManualRecording: 'Control+1', stopManualRecording: 'Control+2' });
		expect(await registerGlobalCommands(['toggleManualRecording'])).toEqual([]);
		expect(sent('register').flat().sort()).toEqual(['Control+1', 'Control+2']);
		expect(info).toHaveBeenCalledWith('[Shortcuts] native owner active: toggleManualRecording');
		expect(notify.error).not.toHaveBeenCalled();
		info.mockRestore();
	});

	it('registers CommandOrControl as Control and a press runs the command', async () => {
		store({ toggleManualRecording: 'CommandOrControl+Shift+F8' });
		await registerGlobalCommands([]);
		expect(sent('register')).toEqual([['Control+Shift+F8']]);
		plugin.press('Control+Shift+F8');
		await vi.waitFor(() => expect(bridge.callsOf('start_dictation')).toHaveLength(1));
	});

	it('falls back to Control+Shift+F9 for a refused toggle; the setting keeps its value', async () => {
		plugin.take('Control+Shift+F8');
		expect(await registerGlobalCommands([])).toEqual([]);
		expect(plugin.isHeld('Control+Shift+F9')).toBe(true);
		expect(deviceConfig.get(globalShortcutKey('toggleManualRecording'))).toBe('Control+Shift+F8');
		expect(notify.error).not.toHaveBeenCalled();
		expect(activeGlobalAccelerator('toggleManualRecording')).toBe('Control+Shift+F9');
		// A new shortcut replaces the one in force.
		const toggle = command('toggleManualRecording');
		expect((await replaceGlobalShortcut(toggle, activeGlobalAccelerator(toggle.id), 'Alt+K')).error).toBeNull();
		expect(plugin.isHeld('Control+Shift+F9')).toBe(false);
		expect(activeGlobalAccelerator('toggleManualRecording')).toBe('Alt+K');
	});

	it('reports what failed, the fallback tried, in one notification', async () => {
		plugin.take('Control+Shift+F8');
		plugin.take('Control+Shift+F9');
		plugin.take('Alt+S');
		store({ startManualRecording: 'Alt+S', stopManualRecording: 'Alt+T' });
		const errors = await registerGlobalCommands([]);
		expect(errors.map((e) => 'accelerator' in e && e.accelerator)).toEqual(['Control+Shift+F9', 'Alt+S']);
		expect(plugin.isHeld('Alt+T')).toBe(true);
		expect(notify.error).toHaveBeenCalledTimes(1);
		expect(notify.error).toHaveBeenCalledWith({
			title: 'Error registering global commands',
			description: errors.map((e) => e.message).join('\n'),
			action: { type: 'more-details', error: errors },
		});
	});

	it('duplicates reset every global shortcut to its default and register nothing: the start-up registers next', async () => {
		store({ startManualRecording: 'Alt+1', cancelManualRecording: 'Alt+1' });
		expect(await resetGlobalShortcutsIfDuplicated()).toBe(true);
		for (const c of commands)
			expect(deviceConfig.get(globalShortcutKey(c.id))).toBe(c.id === 'toggleManualRecording' ? 'Control+Shift+F8' : null);
		expect(sent('register')).toEqual([]);
		expect(notify.success).toHaveBeenCalledWith({
			title: 'Shortcuts reset',
			description: 'Duplicate global shortcuts detected. All global shortcuts have been reset to defaults.',
			action: { type: 'link', label: 'Configure shortcuts', href: '/settings/shortcuts/global' },
		});

		notify.success.mockReset();
		store({ startManualRecording: 'Alt+1', stopManualRecording: 'Alt+2' });
		expect(await resetGlobalShortcutsIfDuplicated()).toBe(false);
		expect(notify.success).not.toHaveBeenCalled();
	});
});

describe('changing a global shortcut', () => {
	const toggle = command('toggleManualRecording');
	beforeEach(async () => {
		await registerGlobalCommands([]);
		bridge.calls.length = 0;
	});

	it('registers the new key before letting the old one go, then stores it', async () => {
		expect(await replaceGlobalShortcut(toggle, 'Control+Shift+F8', 'Alt+F10')).toEqual({
			data: { unregisterError: null },
			error: null,
		});
		expect(pluginCalls().map((c) => c.command.split('|')[1])).toEqual([
			'is_registered',
			'register',
			'is_registered',
			'unregister',
		]);
		expect(plugin.isHeld('Control+Shift+F8')).toBe(false);
		expect(deviceConfig.get(globalShortcutKey('toggleManualRecording'))).toBe('Alt+F10');
	});

	it.each([
		['refused by the system', 'Alt+F11', 'RegisterFailed'],
		['invalid', 'Alt+Alt+F11', 'InvalidFormat'],
	])('a new key %s leaves the old one working and the setting unchanged', async (_, next, name) => {
		plugin.take('Alt+F11');
		expect((await replaceGlobalShortcut(toggle, 'Control+Shift+F8', next)).error?.name).toBe(name);
		expect(sent('unregister')).toEqual([]);
		expect(deviceConfig.get(globalShortcutKey('toggleManualRecording'))).toBe('Control+Shift+F8');
		plugin.press('Control+Shift+F8');
		await vi.waitFor(() => expect(bridge.callsOf('start_dictation')).toHaveLength(1));
	});

	it('an old key that will not let go is reported beside the success', async () => {
		bridge.reject('plugin:global-shortcut|unregister', 'busy');
		const { data } = await replaceGlobalShortcut(toggle, 'Control+Shift+F8', 'Alt+F12');
		expect(data?.unregisterError?.name).toBe('UnregisterFailed');
		expect(plugin.isHeld('Alt+F12')).toBe(true);
		expect(deviceConfig.get(globalShortcutKey('toggleManualRecording'))).toBe('Alt+F12');
	});
});
