// What the start-up tells the user, read off the toast area.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { markSetupCompleted } from '$lib/services/setup/setup-record';
import { globalShortcutManager } from '$lib/services/shortcuts/global-shortcut-manager';
import { deviceConfig, settings } from '$lib/stores';
import { createWorkspace } from '$lib/stores/workspace';
import type { FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeDesktop } from '$lib/testing/fake-desktop';
import { renderToastArea, toastTexts } from '$lib/testing/toast-area';
import { createApplicationStartup } from './app-startup';

let bridge: FakeBridge;
let stops: (() => void)[] = [];

function desktop(platform: string) {
	bridge = installFakeDesktop({ platform }).bridge;
	bridge.handle('plugin:notification|get_active', []);
	bridge.handle('plugin:notification|is_permission_granted', true);
	bridge.handle('plugin:notification|notify', null);
	bridge.handle('plugin:tray|get_by_id', null);
	bridge.handle('plugin:process|restart', null);
	bridge.handle('open_mac_privacy_pane', null);
	// Nothing to show unless a case says so.
	bridge.handle('repair_accessibility_permissions_if_needed', {
		trusted: true,
		didReset: false,
		needsUserApproval: false,
		relaunchRequired: false,
	});
}

function start(path = '/') {
	const goto = vi.fn(async () => {});
	stops.push(createApplicationStartup({ windowLabel: 'main', pathname: () => path, goto }).mount());
	return goto;
}

beforeEach(async () => {
	localStorage.clear();
	deviceConfig.refresh();
	deviceConfig.set('transcription.parakeet.modelPath', '/models/parakeet');
	settings.set('transcription.service', 'parakeet');
	markSetupCompleted();
	for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	desktop('linux');
	await globalShortcutManager.unregisterAll();
});
afterEach(async () => {
	stops.forEach((stop) => stop());
	stops = [];
	cleanup();
	vi.restoreAllMocks();
	await new Promise((resolve) => setTimeout(resolve, 0));
});

describe('failures of the stores', () => {
	it('a workspace that cannot open, and later a refused device write, are shown', async () => {
		vi.spyOn(indexedDB, 'open').mockImplementationOnce(() => {
			throw new DOMException('The operation is insecure.', 'SecurityError');
		});
		const unopened = createWorkspace({ name: `unopened-${Math.random()}` });
		await unopened.whenReady.catch(() => {});
		unopened.destroy();

		const { container } = await renderToastArea();
		start();
		await screen.findByText('Settings could not be loaded');
		expect(toastTexts(container)[0][1]).toMatch(/The operation is insecure\. Defaults are used/);

		const setItem = localStorage.setItem.bind(localStorage);
		vi.spyOn(localStorage, 'setItem').mockImplementation((key: string, value: string) => {
			if (key.endsWith('recording.native.deviceId')) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
			setItem(key, value);
		});
		deviceConfig.set('recording.native.deviceId', 'USB Microphone');
		await screen.findByText('Error updating device config');
		expect(toastTexts(container)).toContainEqual([
			'Error updating device config',
			'Failed to store "recording.native.deviceId": The quota has been exceeded.',
		]);
	});
});

// The registrations' branches on macOS, where their toasts show: the toasts
// seen at start, then those after a click on a toast's button.
describe('start-up notices', () => {
	const NOT_TRUSTED = { trusted: false, didReset: false, needsUserApproval: false, relaunchRequired: false };
	const MICROPHONE: [string, string] = ['Microphone Permission Required', 'Tovra needs microphone access to record audio'];
	const accessibilityMissing = (repair: typeof NOT_TRUSTED) => () => {
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.handle('repair_accessibility_permissions_if_needed', repair);
	};
	const microphone = (request: () => unknown, check: (asked: boolean) => unknown) => () => {
		let asked = false;
		bridge.handle('plugin:macos-permissions|request_microphone_permission', () => {
			asked = true;
			return request();
		});
		bridge.handle('plugin:macos-permissions|check_microphone_permission', () => check(asked));
	};
	const fail = (message: string) => () => {
		throw message;
	};
	type Case = {
		arrange: () => void;
		path?: string;
		toasts: [string, string | null][];
		click?: string;
		then?: [string, string | null][];
		goto?: string;
		calls?: [string, Record<string, unknown>[]];
	};
	const cases: Record<string, Case> = {
		'a translocated application goes to the warning and shows nothing': {
			arrange: () => bridge.handle('check_app_translocation', true),
			toasts: [],
			goto: '/macos-translocation-warning',
		},
		'a replaced application asks for a restart, and the button restarts': {
			arrange: accessibilityMissing({ ...NOT_TRUSTED, relaunchRequired: true }),
			toasts: [
				[
					'Restart needed to finish enabling',
					'Tovra was updated or reinstalled while it was running. macOS ties Accessibility permission to the exact app on disk, so a quick restart is needed before the Fn key can work.',
				],
			],
			click: 'Restart Tovra',
			calls: ['plugin:process|restart', [{}]],
		},
		'a refreshed entry says so and asks for approval once more': {
			arrange: accessibilityMissing({ ...NOT_TRUSTED, didReset: true, needsUserApproval: true }),
			toasts: [
				[
					'Accessibility entry refreshed',
					'Tovra detected a replaced or reinstalled app and refreshed its stale Accessibility entry in macOS.',
				],
				[
					'Accessibility access needed',
					'macOS needs you to approve the refreshed Tovra entry one more time under Privacy & Security > Accessibility.',
				],
			],
		},
		'a missing permission asks for it, and the button opens the guide': {
			arrange: accessibilityMissing(NOT_TRUSTED),
			toasts: [['Accessibility access needed', 'Tovra needs accessibility permissions to trigger voice typing globally.']],
			click: 'Open Recovery Guide',
			goto: '/macos-enable-accessibility',
		},
		'the microphone, granted when asked': {
			arrange: microphone(
				() => true,
				(asked) => asked,
			),
			toasts: [MICROPHONE],
			click: 'Enable Permission',
			then: [['Microphone permission enabled', null]],
		},
		'the microphone, still refused: the pane opens': {
			arrange: microphone(
				() => false,
				() => false,
			),
			toasts: [MICROPHONE],
			click: 'Enable Permission',
			then: [
				[
					'Enable microphone in System Settings',
					'If no prompt appeared, enable Tovra under Privacy & Security > Microphone, then reopen the app.',
				],
			],
			calls: ['open_mac_privacy_pane', [{ pane: 'Privacy_Microphone' }]],
		},
		'the microphone request failing': {
			arrange: microphone(fail('no audio service'), () => false),
			toasts: [MICROPHONE],
			click: 'Enable Permission',
			then: [['Failed to request microphone permission', 'Failed to request microphone permissions: no audio service']],
		},
		'the microphone check failing after the request': {
			arrange: microphone(
				() => true,
				(asked) => (asked ? fail('no audio service')() : false),
			),
			toasts: [MICROPHONE],
			click: 'Enable Permission',
			then: [['Failed to check microphone permission', 'Failed to check microphone permissions: no audio service']],
		},
		'no model outside the home screen: the welcome names the engine': {
			arrange: () => deviceConfig.set('transcription.parakeet.modelPath', ''),
			path: '/settings',
			toasts: [['Welcome to Tovra!', 'Please configure your Parakeet model file to get started.']],
		},
		'no known engine outside the home screen: the welcome asks for one': {
			arrange: () => {
				const read = settings.get.bind(settings);
				vi.spyOn(settings, 'get').mockImplementation(((key: string) =>
					key === 'transcription.service' ? 'openai' : read(key as never)) as typeof settings.get);
			},
			path: '/settings',
			toasts: [['Welcome to Tovra!', 'Please select a transcription service to get started.']],
		},
	};

	async function expectToasts(container: HTMLElement, expected: [string, string | null][]) {
		for (const [title] of expected) await screen.findByText(title);
		for (const toast of expected) expect(toastTexts(container)).toContainEqual(toast);
	}

	it.each(Object.entries(cases))('%s', async (_, { arrange, path, toasts, click, then = [], goto: target, calls }) => {
		desktop('macos');
		arrange();
		const { container } = await renderToastArea();
		const goto = start(path);
		// The start-up's settings push has run (it reloads the native shortcuts each time).
		await waitFor(() => expect(bridge.callsOf('reload_native_global_shortcuts').length).toBeGreaterThan(0));
		await expectToasts(container, toasts);
		if (toasts.length === 0) {
			await new Promise((resolve) => setTimeout(resolve, 50));
			expect(toastTexts(container)).toEqual([]);
		}
		if (click) await fireEvent.click(screen.getByRole('button', { name: click }));
		await expectToasts(container, then);
		if (target) await waitFor(() => expect(goto).toHaveBeenCalledWith(target));
		if (calls) await waitFor(() => expect(bridge.callsOf(calls[0])).toEqual(calls[1]));
	});
});
