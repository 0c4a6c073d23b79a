import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { toast } from '$lib/services/toast';
import { AccessibilityGuide } from './accessibility-guide.svelte';

vi.mock('$lib/services/toast', () => ({ toast: { show: vi.fn(), dismiss: vi.fn() } }));

const repair = { trusted: false, relaunchRequired: false, didReset: false, needsUserApproval: true, recoveryState: 'untrusted', buildSignature: 'b' };
let fake: FakeBridge;
let stop: (() => void) | undefined;
const titles = () => vi.mocked(toast.show).mock.calls.map(([entry]) => entry.title);

function setUp(platformName: string) {
	fake = installFakeBridge({ platform: platformName });
	fake.handle('plugin:window|set_size', null);
	fake.handle('get_fn_key_listener_readiness', { listenerReady: false });
	fake.handle('repair_accessibility_permissions_if_needed', repair);
}

beforeEach(() => {
	vi.useFakeTimers();
	vi.mocked(toast.show).mockClear();
	setUp('macos');
});

afterEach(() => {
	stop?.();
	vi.useRealTimers();
});

describe('accessibility guide', () => {
	it('polls until the listener runs, announces it once, stops, and restores the window size', async () => {
		const guide = new AccessibilityGuide(false);
		stop = guide.mount();
		await vi.advanceTimersByTimeAsync(2000);
		expect(guide.granted).toBe(false);
		fake.handle('get_fn_key_listener_readiness', { listenerReady: true });
		await vi.advanceTimersByTimeAsync(3000);
		expect(guide.granted).toBe(true);
		expect(fake.callsOf('get_fn_key_listener_readiness')).toHaveLength(3);
		expect(titles()).toEqual(['Accessibility permission granted!']);
		stop();
		stop = undefined;
		expect(fake.callsOf('plugin:window|set_size')).toEqual([{ width: 500, height: 980 }, { width: 500, height: 720 }]);
	});

	it.each([
		['opened', () => fake.handle('open_mac_privacy_pane', true), 'System Settings Opened'],
		// The opener ran but failed: that is a failure, not "opened".
		['failed', () => fake.reject('open_mac_privacy_pane', 'Failed to open macOS System Settings'), 'Open System Settings Manually'],
	])('Request Permission when the pane %s', async (_name, arrange, title) => {
		arrange();
		await new AccessibilityGuide(false).requestPermission();
		expect(fake.callsOf('repair_accessibility_permissions_if_needed')).toEqual([{ force: true }]);
		expect(fake.callsOf('open_mac_privacy_pane')).toEqual([{ pane: 'Privacy_Accessibility' }]);
		expect(fake.callsOf('execute_command')).toEqual([]);
		expect(titles()).toEqual([title]);
	});

	it('asks for a restart instead of opening the pane when the app was replaced', async () => {
		fake.handle('repair_accessibility_permissions_if_needed', { ...repair, didReset: true, relaunchRequired: true });
		const guide = new AccessibilityGuide(false);
		await guide.requestPermission();
		expect(guide.relaunchRequired).toBe(true);
		expect(titles()).toEqual(['Accessibility entry refreshed', 'Restart needed to finish enabling']);
		expect(fake.callsOf('open_mac_privacy_pane')).toEqual([]);
	});

	it('a restart that returns failed gives the button back', async () => {
		fake.reject('plugin:process|restart', 'could not re-execute');
		const guide = new AccessibilityGuide(false);
		const restarting = guide.restart();
		expect(guide.relaunching).toBe(true);
		await restarting;
		expect(guide.relaunching).toBe(false);
		expect(fake.callsOf('plugin:process|restart')).toHaveLength(1);
	});

	it('on Linux checks the listener again and runs no program', async () => {
		setUp('linux');
		fake.handle('get_fn_key_listener_readiness', { listenerReady: true });
		const guide = new AccessibilityGuide(false);
		await guide.requestPermission();
		expect(guide.granted).toBe(true);
		expect(fake.calls.map((call) => call.command)).toEqual([
			'repair_accessibility_permissions_if_needed',
			'get_fn_key_listener_readiness',
		]);
		expect(titles()).toEqual(['Keyboard access works!']);
	});
});
