import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { Ok, queryClient } from '$lib/native';
import { desktopRpc, rpc } from '.';

let bridge: FakeBridge;
beforeEach(() => {
	queryClient.clear();
	bridge = installFakeBridge();
});

describe('desktopRpc', () => {
	// Operation, the command behind it, the title the user sees.
	const titled: [string, () => Promise<{ error: unknown }>, string, string][] = [
		[
			'autostart.isEnabled',
			() => desktopRpc.autostart.isEnabled.fetch(),
			'plugin:autostart|is_enabled',
			'❌ Failed to check autostart status',
		],
		[
			'autostart.enable',
			() => desktopRpc.autostart.enable(),
			'plugin:autostart|enable',
			'❌ Failed to enable autostart',
		],
		[
			'autostart.disable',
			() => desktopRpc.autostart.disable.execute(),
			'plugin:autostart|disable',
			'❌ Failed to disable autostart',
		],
		[
			'tray.setTrayState',
			() => desktopRpc.tray.setTrayState({ state: 'IDLE' }),
			'plugin:path|resolve_directory',
			'⚠️ Failed to set tray state',
		],
		[
			'tray.setTrayIcon',
			() => desktopRpc.tray.setTrayIcon({ state: 'ERROR' }),
			'plugin:path|resolve_directory',
			'⚠️ Failed to set tray icon',
		],
		[
			'ffmpeg.checkFfmpegInstalled',
			() => desktopRpc.ffmpeg.checkFfmpegInstalled.fetch(),
			'execute_command',
			'❌ Error checking FFmpeg installation',
		],
	];

	it.each(titled)('%s shows a failure under its title, the service error beneath', async (_name, run, command, title) => {
		bridge.reject(command, 'no luck');
		const { error } = await run();
		const serviceError = expect.objectContaining({ message: expect.stringMatching(/: no luck$/) });
		expect(error).toMatchObject({
			name: 'VelloriaError',
			severity: 'error',
			title,
			description: expect.stringMatching(/: no luck$/),
			action: { type: 'more-details', error: serviceError },
		});
	});

	it('isEnabled starts as false and reads the plug-in when fetched', async () => {
		bridge.handle('plugin:autostart|is_enabled', true);
		expect(queryClient.getQueryData(desktopRpc.autostart.isEnabled.options.queryKey)).toBeUndefined();
		queryClient.getQueryCache().build(queryClient, desktopRpc.autostart.isEnabled.options);
		expect(queryClient.getQueryData(desktopRpc.autostart.isEnabled.options.queryKey)).toBe(false);
		expect(await desktopRpc.autostart.isEnabled.fetch()).toEqual(Ok(true));
	});

	it.each([
		['enable', true],
		['enable', false],
		['disable', true],
		['disable', false],
	] as const)('%s (succeeding: %s) marks isEnabled for refetch', async (operation, succeeds) => {
		bridge.handle('plugin:autostart|is_enabled', false);
		if (succeeds) bridge.handle(`plugin:autostart|${operation}`, null);
		else bridge.reject(`plugin:autostart|${operation}`, 'denied');
		await desktopRpc.autostart.isEnabled.fetch();
		const key = desktopRpc.autostart.isEnabled.options.queryKey;
		expect(queryClient.getQueryState(key)?.isInvalidated).toBe(false);
		const { error } = await desktopRpc.autostart[operation]();
		expect(error === null).toBe(succeeds);
		expect(queryClient.getQueryState(key)?.isInvalidated).toBe(true);
	});

	it('checkFfmpegInstalled is cached under its key; ensure asks once', async () => {
		bridge.handle('execute_command', { code: 0, signal: null, stdout: 'ffmpeg version 7', stderr: '' });
		expect(await desktopRpc.ffmpeg.checkFfmpegInstalled.ensure()).toEqual(Ok(true));
		expect(await desktopRpc.ffmpeg.checkFfmpegInstalled.ensure()).toEqual(Ok(true));
		expect(bridge.callsOf('execute_command')).toHaveLength(1);
		expect(queryClient.getQueryData(['ffmpeg.checkInstalled'])).toBe(true);
	});
});

describe('rpc.text.copyToClipboard', () => {
	it('passes the service result through, the error untitled', async () => {
		bridge.handle('plugin:clipboard-manager|write_text', null);
		expect(await rpc.text.copyToClipboard({ text: '/log/path' })).toEqual(Ok(undefined));
		expect(bridge.callsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: '/log/path' }]);
		bridge.refuse('plugin:clipboard-manager|write_text');
		const { error } = await rpc.text.copyToClipboard({ text: 'x' });
		expect(error).toMatchObject({
			name: 'ClipboardWrite',
			message: 'Failed to write to clipboard: Command plugin:clipboard-manager|write_text not allowed by ACL',
		});
		expect(rpc.text.copyToClipboard.options.mutationKey).toEqual(['text', 'copyToClipboard']);
	});
});
