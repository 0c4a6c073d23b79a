import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import * as plugins from '.';

// Each wrapper against the command name and argument names the shell's
// plug-in bodies read; actions answer nothing, queries the shell's answer.
const calls: [string, () => Promise<unknown>, string, Record<string, unknown>, unknown][] = [
	['window.getAllWindows', () => plugins.window.getAllWindows(), 'plugin:window|get_all_windows', {}, 'answer'],
	['window.isVisible', () => plugins.window.isVisible('overlay'), 'plugin:window|is_visible', { label: 'overlay' }, 'answer'],
	['window.show', () => plugins.window.show(), 'plugin:window|show', {}, undefined],
	['window.hide overlay', () => plugins.window.hide('overlay'), 'plugin:window|hide', { label: 'overlay' }, undefined],
	['window.setFocus', () => plugins.window.setFocus(), 'plugin:window|set_focus', {}, undefined],
	[
		'window.setAlwaysOnTop',
		() => plugins.window.setAlwaysOnTop(true, 'overlay'),
		'plugin:window|set_always_on_top',
		{ label: 'overlay', value: true },
		undefined,
	],
	[
		'window.setSize',
		() => plugins.window.setSize({ width: 800, height: 600 }),
		'plugin:window|set_size',
		{ width: 800, height: 600 },
		undefined,
	],
	[
		'window.setMinSize',
		() => plugins.window.setMinSize({ width: 400, height: 300 }),
		'plugin:window|set_min_size',
		{ width: 400, height: 300 },
		undefined,
	],
	['webview.getAllWebviews', () => plugins.webview.getAllWebviews(), 'plugin:webview|get_all_webviews', {}, 'answer'],
	['clipboard readText', () => plugins.clipboardManager.readText(), 'plugin:clipboard-manager|read_text', {}, 'answer'],
	[
		'clipboard writeText',
		() => plugins.clipboardManager.writeText('hi'),
		'plugin:clipboard-manager|write_text',
		{ text: 'hi' },
		undefined,
	],
	['autostart.isEnabled', () => plugins.autostart.isEnabled(), 'plugin:autostart|is_enabled', {}, 'answer'],
	['autostart.enable', () => plugins.autostart.enable(), 'plugin:autostart|enable', {}, undefined],
	['autostart.disable', () => plugins.autostart.disable(), 'plugin:autostart|disable', {}, undefined],
	[
		'notification.isPermissionGranted',
		() => plugins.notification.isPermissionGranted(),
		'plugin:notification|is_permission_granted',
		{},
		'answer',
	],
	[
		'notification.requestPermission',
		() => plugins.notification.requestPermission(),
		'plugin:notification|request_permission',
		{},
		'answer',
	],
	[
		'notification.sendNotification',
		() => plugins.notification.sendNotification({ id: 7, title: 'T', body: 'B', autoCancel: true }),
		'plugin:notification|notify',
		{ options: { id: 7, title: 'T', body: 'B', autoCancel: true } },
		undefined,
	],
	['notification.active', () => plugins.notification.active(), 'plugin:notification|get_active', {}, 'answer'],
	[
		'notification.removeActive',
		() => plugins.notification.removeActive([7]),
		'plugin:notification|remove_active',
		{ notifications: [{ id: 7 }] },
		undefined,
	],
	[
		'dialog.open',
		() => plugins.dialog.open({ title: 'Pick', filters: [{ name: 'Models', extensions: ['bin'] }] }),
		'plugin:dialog|open',
		{ options: { title: 'Pick', filters: [{ name: 'Models', extensions: ['bin'] }], multiple: false } },
		'answer',
	],
	['fs.exists', () => plugins.fs.exists('/a'), 'plugin:fs|exists', { path: '/a' }, 'answer'],
	['fs.stat', () => plugins.fs.stat('/a'), 'plugin:fs|stat', { path: '/a' }, 'answer'],
	['fs.readDir', () => plugins.fs.readDir('/d'), 'plugin:fs|read_dir', { path: '/d' }, 'answer'],
	['fs.readTextFile', () => plugins.fs.readTextFile('/a.md'), 'plugin:fs|read_text_file', { path: '/a.md' }, 'answer'],
	['fs.remove', () => plugins.fs.remove('/a.md'), 'plugin:fs|remove', { path: '/a.md', options: {} }, undefined],
	['fs.mkdir', () => plugins.fs.mkdir('/m', { recursive: true }), 'plugin:fs|mkdir', { path: '/m', options: { recursive: true } }, undefined],
	['path.appDataDir', () => plugins.path.appDataDir(), 'plugin:path|resolve_directory', { directory: 14 }, 'answer'],
	['path.join', () => plugins.path.join('/a', 'b'), 'plugin:path|join', { paths: ['/a', 'b'] }, 'answer'],
	['opener.openUrl', () => plugins.opener.openUrl('https://x.org'), 'plugin:opener|open_url', { url: 'https://x.org' }, undefined],
	['opener.openPath', () => plugins.opener.openPath('/d'), 'plugin:opener|open_path', { path: '/d' }, undefined],
	['process.exit', () => plugins.process.exit(), 'plugin:process|exit', { code: 0 }, undefined],
	[
		'path.resolveResource',
		() => plugins.path.resolveResource('recorder-state-icons/green_circle.png'),
		'plugin:path|resolve_directory',
		{ directory: 11, path: 'recorder-state-icons/green_circle.png' },
		'answer',
	],
	['tray.getById', () => plugins.tray.getById('tovra-tray'), 'plugin:tray|get_by_id', { id: 'tovra-tray' }, 'answer'],
	[
		'tray.create',
		() => plugins.tray.create({ id: 't', icon: '/i.png', menu: [4, 'Menu'] }),
		'plugin:tray|new',
		{ options: { id: 't', icon: '/i.png', menu: [4, 'Menu'] } },
		'answer',
	],
	['tray.setIcon', () => plugins.tray.setIcon(2, '/i.png'), 'plugin:tray|set_icon', { rid: 2, icon: '/i.png' }, undefined],
	['tray.setMenu', () => plugins.tray.setMenu(2, [4, 'Menu']), 'plugin:tray|set_menu', { rid: 2, menu: [4, 'Menu'] }, undefined],
	['tray.setTooltip', () => plugins.tray.setTooltip(2, 'T'), 'plugin:tray|set_tooltip', { rid: 2, tooltip: 'T' }, undefined],
	[
		'tray.setShowMenuOnLeftClick',
		() => plugins.tray.setShowMenuOnLeftClick(2, true),
		'plugin:tray|set_show_menu_on_left_click',
		{ rid: 2, onLeft: true },
		undefined,
	],
	['image.fromPath', () => plugins.image.fromPath('/i.png'), 'plugin:image|from_path', { path: '/i.png' }, 'answer'],
	['image.size', () => plugins.image.size(5), 'plugin:image|size', { rid: 5 }, 'answer'],
	['process.relaunch', () => plugins.process.relaunch(), 'plugin:process|restart', {}, undefined],
	[
		'macosPermissions.checkMicrophone',
		() => plugins.macosPermissions.checkMicrophonePermission(),
		'plugin:macos-permissions|check_microphone_permission',
		{},
		'answer',
	],
	[
		'globalShortcut.isRegistered',
		() => plugins.globalShortcut.isRegistered('Control+F8'),
		'plugin:global-shortcut|is_registered',
		{ shortcut: 'Control+F8' },
		'answer',
	],
];

describe('plug-in wrappers', () => {
	let bridge: FakeBridge;
	beforeEach(() => {
		bridge = installFakeBridge();
	});

	it.each(calls)('%s', async (_name, run, command, args, answer) => {
		bridge.handle(command, 'answer');
		await expect(run()).resolves.toBe(answer);
		expect(bridge.calls).toEqual([{ command, args }]);
	});

	it('pass a refusal through unchanged', async () => {
		bridge.refuse('plugin:window|set_size');
		await expect(plugins.window.setSize({ width: 1, height: 1 })).rejects.toBe(
			'Command plugin:window|set_size not allowed by ACL',
		);
	});
});

describe('menus', () => {
	it('are made with their items in one call; clicks arrive as the item id', async () => {
		const bridge = installFakeBridge();
		bridge.handle('plugin:menu|new', [9, '1']);
		const items = [{ id: 'open', text: 'Open', enabled: true }];
		expect(await plugins.menu.create(items)).toEqual([9, 'Menu']);
		expect(bridge.callsOf('plugin:menu|new')).toEqual([{ kind: 'Menu', options: { items } }]);
		const clicked = vi.fn();
		const unlisten = await plugins.menu.onMenuEvent(clicked);
		bridge.fire('tovra://menu-event', 'open');
		await unlisten();
		bridge.fire('tovra://menu-event', 'open');
		expect(clicked.mock.calls).toEqual([['open']]);
	});
});

describe('global shortcuts', () => {
	const EVENT = 'tovra://global-shortcut';
	// The module listens once for its page's life: one bridge for all.
	let bridge: FakeBridge;
	beforeAll(() => {
		bridge = installFakeBridge();
	});

	it('hand each press to the handler of the shortcut as registered, until unregistered', async () => {
		for (const command of ['register', 'unregister', 'unregister_all'])
			bridge.handle(`plugin:global-shortcut|${command}`, null);
		const toggle = vi.fn();
		const other = vi.fn();
		await plugins.globalShortcut.register(['Control+F8'], toggle);
		await plugins.globalShortcut.register(['Control+F9', 'Control+F10'], other);
		expect(bridge.callsOf('plugin:global-shortcut|register')).toEqual([
			{ shortcuts: ['Control+F8'] },
			{ shortcuts: ['Control+F9', 'Control+F10'] },
		]);
		expect(bridge.listenerCount(EVENT)).toBe(1);

		bridge.fire(EVENT, { shortcut: 'Control+F8', id: null, state: 'Pressed' });
		bridge.fire(EVENT, { shortcut: 'Control+F10', id: null, state: 'Released' });
		expect(toggle).toHaveBeenCalledWith(expect.objectContaining({ shortcut: 'Control+F8', state: 'Pressed' }));
		expect(other).toHaveBeenCalledTimes(1);

		await plugins.globalShortcut.unregister(['Control+F8']);
		bridge.fire(EVENT, { shortcut: 'Control+F8', id: null, state: 'Pressed' });
		expect(toggle).toHaveBeenCalledTimes(1);

		await plugins.globalShortcut.unregisterAll();
		bridge.fire(EVENT, { shortcut: 'Control+F9', id: null, state: 'Pressed' });
		expect(other).toHaveBeenCalledTimes(1);
	});

	it('a refused registration keeps the handler registered before it', async () => {
		bridge.handle('plugin:global-shortcut|register', null);
		const first = vi.fn();
		await plugins.globalShortcut.register(['Alt+F1'], first);
		bridge.reject('plugin:global-shortcut|register', 'Shortcut "Alt+F1" is already registered');
		const second = vi.fn();
		await expect(plugins.globalShortcut.register(['Alt+F1'], second)).rejects.toMatch('already registered');
		bridge.fire(EVENT, { shortcut: 'Alt+F1', id: null, state: 'Pressed' });
		expect(first).toHaveBeenCalledTimes(1);
		expect(second).not.toHaveBeenCalled();
	});
});
