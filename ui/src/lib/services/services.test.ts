import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { Ok } from '$lib/native';
import { desktopServices, services } from '.';

let bridge: FakeBridge;
beforeEach(() => {
	bridge = installFakeBridge();
});

const acl = (command: string) => `Command ${command} not allowed by ACL`;

// Operation, the command it calls, the error it reports and that error's
// message before the native message.
const failures: [string, () => Promise<{ error: unknown }>, string, string, string][] = [
	[
		'text.copyToClipboard',
		() => services.text.copyToClipboard('x'),
		'plugin:clipboard-manager|write_text',
		'ClipboardWrite',
		'Failed to write to clipboard: ',
	],
	[
		'command.execute',
		() => desktopServices.command.execute('ffmpeg -version'),
		'execute_command',
		'ExecuteFailed',
		'Failed to execute command: ',
	],
	[
		'ffmpeg.checkInstalled',
		() => desktopServices.ffmpeg.checkInstalled(),
		'execute_command',
		'InstallCheckFailed',
		'Failed to check FFmpeg installation: Failed to execute command: ',
	],
	[
		'permissions.accessibility.check',
		() => desktopServices.permissions.accessibility.check(),
		'plugin:macos-permissions|check_accessibility_permission',
		'CheckAccessibilityFailed',
		'Failed to check accessibility permissions: ',
	],
	[
		'permissions.accessibility.request',
		() => desktopServices.permissions.accessibility.request(),
		'plugin:macos-permissions|request_accessibility_permission',
		'RequestAccessibilityFailed',
		'Failed to request accessibility permissions: ',
	],
	[
		'permissions.microphone.check',
		() => desktopServices.permissions.microphone.check(),
		'plugin:macos-permissions|check_microphone_permission',
		'CheckMicrophoneFailed',
		'Failed to check microphone permissions: ',
	],
	[
		'permissions.microphone.request',
		() => desktopServices.permissions.microphone.request(),
		'plugin:macos-permissions|request_microphone_permission',
		'RequestMicrophoneFailed',
		'Failed to request microphone permissions: ',
	],
	[
		'autostart.isEnabled',
		() => desktopServices.autostart.isEnabled(),
		'plugin:autostart|is_enabled',
		'CheckFailed',
		'Failed to check autostart status: ',
	],
	[
		'autostart.enable',
		() => desktopServices.autostart.enable(),
		'plugin:autostart|enable',
		'EnableFailed',
		'Failed to enable autostart: ',
	],
	[
		'autostart.disable',
		() => desktopServices.autostart.disable(),
		'plugin:autostart|disable',
		'DisableFailed',
		'Failed to disable autostart: ',
	],
];

describe('a failed native call comes back as the service error', () => {
	it.each(failures)('%s, refused', async (_name, run, command, name, prefix) => {
		bridge.refuse(command);
		const { error } = await run();
		expect(error).toMatchObject({ name, message: prefix + acl(command) });
	});

	it.each(failures)('%s, failed', async (_name, run, command, name, prefix) => {
		bridge.reject(command, 'it broke');
		const { error } = await run();
		expect(error).toMatchObject({ name, message: `${prefix}it broke`, cause: expect.anything() });
	});
});

describe('successes', () => {
	it('the permission operations answer whether each is granted', async () => {
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.handle('plugin:macos-permissions|request_accessibility_permission', true);
		bridge.handle('plugin:macos-permissions|check_microphone_permission', true);
		bridge.handle('plugin:macos-permissions|request_microphone_permission', false);
		const { accessibility, microphone } = desktopServices.permissions;
		expect(await accessibility.check()).toEqual(Ok(false));
		expect(await accessibility.request()).toEqual(Ok(true));
		expect(await microphone.check()).toEqual(Ok(true));
		expect(await microphone.request()).toEqual(Ok(false));
	});

	it('start at login reads and changes the plug-in state', async () => {
		let enabled = false;
		bridge.handle('plugin:autostart|is_enabled', () => enabled);
		bridge.handle('plugin:autostart|enable', () => void (enabled = true));
		bridge.handle('plugin:autostart|disable', () => void (enabled = false));
		const { autostart } = desktopServices;
		expect(await autostart.enable()).toEqual(Ok(undefined));
		expect(await autostart.isEnabled()).toEqual(Ok(true));
		expect(await autostart.disable()).toEqual(Ok(undefined));
		expect(await autostart.isEnabled()).toEqual(Ok(false));
	});

	it.each([
		[0, true],
		[1, false],
		[null, false],
	])('ffmpeg exiting with %s counts as installed: %s', async (code, installed) => {
		bridge.handle('execute_command', { code, signal: null, stdout: '', stderr: '' });
		expect(await desktopServices.ffmpeg.checkInstalled()).toEqual(Ok(installed));
		expect(bridge.callsOf('execute_command')).toEqual([{ command: 'ffmpeg -version' }]);
	});

	it('copying twice leaves the second text on the clipboard', async () => {
		let clipboard = '';
		bridge.handle('plugin:clipboard-manager|write_text', (args: Record<string, unknown>) => void (clipboard = args.text as string));
		expect(await services.text.copyToClipboard('/first/path')).toEqual(Ok(undefined));
		expect(await services.text.copyToClipboard('/second/path')).toEqual(Ok(undefined));
		expect(clipboard).toBe('/second/path');
		expect(bridge.callsOf('plugin:clipboard-manager|write_text')).toEqual([
			{ text: '/first/path' },
			{ text: '/second/path' },
		]);
	});
});
