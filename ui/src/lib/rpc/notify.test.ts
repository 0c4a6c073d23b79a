import { cleanup, render, screen, waitFor } from '@testing-library/svelte';
import { toast as sonner } from 'svelte-sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import NotificationHistory from '$lib/components/NotificationHistory.svelte';
import ToastArea from '$lib/components/ToastArea.svelte';
import { numericNotificationId, rememberedNotificationIds } from '$lib/services/notification';
import { notificationLog } from '$lib/services/notification-log.svelte';
import type { NotificationEntry } from '$lib/services/notification-options';
import { toast, toastDuration } from '$lib/services/toast';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { notify } from './notify';

let bridge: FakeBridge;

function installNotifications(label = 'main') {
	bridge = installFakeBridge({ label });
	bridge.handle('plugin:notification|get_active', []);
	bridge.handle('plugin:notification|is_permission_granted', true);
	bridge.handle('plugin:notification|request_permission', 'granted');
	bridge.handle('plugin:notification|notify', null);
	bridge.handle('plugin:notification|remove_active', null);
}

beforeEach(() => {
	installNotifications();
	notificationLog.clearLogs();
});

afterEach(() => {
	vi.useRealTimers();
	sonner.dismiss();
	cleanup();
	vi.restoreAllMocks();
});

describe('notify', () => {
	it('turns a loading notice into its outcome: one toast, two history entries, one system notification', async () => {
		const { container } = render(ToastArea, { scheme: 'light' });
		expect((await notify.loading({ id: 'save', title: 'Saving note' })).data).toBe('save');
		await screen.findByText('Saving note');
		expect((await notify.success({ id: 'save', title: 'Note saved' })).data).toBe('save');

		await screen.findByText('Note saved');
		expect(screen.queryByText('Saving note')).toBeNull();
		expect(container.querySelectorAll('[data-sonner-toast]')).toHaveLength(1);
		expect(notificationLog.logs.map((entry) => [entry.variant, entry.title])).toEqual([
			['loading', 'Saving note'],
			['success', 'Note saved'],
		]);
		expect(bridge.callsOf('plugin:notification|notify')).toEqual([
			{ options: { id: numericNotificationId('save'), title: 'Note saved', autoCancel: true } },
		]);
	});

	it('keeps the toast and the history when the system notification fails', async () => {
		bridge.reject('plugin:notification|notify', 'no notification service');
		const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
		const shown = await notify.error({ title: 'Model missing', description: 'Download a model first.' });
		expect(shown.error).toBeNull();
		expect(notificationLog.logs).toHaveLength(1);
		expect(logged).toHaveBeenCalledWith('[Notify] OS notification error:', expect.objectContaining({
			name: 'SendFailed',
			message: 'Failed to send notification: no notification service',
		}));
	});

	it('posts nothing when permission is refused, and still succeeds', async () => {
		bridge.handle('plugin:notification|is_permission_granted', false);
		bridge.handle('plugin:notification|request_permission', 'denied');
		expect((await notify.info({ title: 'Hello' })).error).toBeNull();
		expect(bridge.callsOf('plugin:notification|request_permission')).toHaveLength(1);
		expect(bridge.callsOf('plugin:notification|notify')).toEqual([]);
	});

	it('clears an active system notification with the same id before posting', async () => {
		const id = numericNotificationId('download');
		bridge.handle('plugin:notification|get_active', [{ id, title: 'old', body: '' }]);
		await notify.success({ id: 'download', title: 'Downloaded' });
		expect(bridge.callsOf('plugin:notification|remove_active')).toEqual([{ notifications: [{ id }] }]);
	});

	it('remembers the numbers of given ids only: notifications without one leave nothing behind', async () => {
		await notify.success({ id: 'export', title: 'Exported' });
		const remembered = rememberedNotificationIds();
		for (let i = 0; i < 5; i++) await notify.info({ title: `Notice ${i}` });
		await notify.success({ id: 'export', title: 'Exported again' });
		expect(rememberedNotificationIds()).toBe(remembered);
		const posted = bridge.callsOf('plugin:notification|notify').map((args) => (args.options as { id: number }).id);
		expect(posted).toHaveLength(7);
		expect(posted.at(-1)).toBe(numericNotificationId('export'));
		expect(new Set(posted.slice(1, 6)).size).toBe(5);
	});

	it('calls no notification command from a window without the grant', async () => {
		installNotifications('overlay');
		await notify.warning({ title: 'Careful' });
		expect(bridge.calls).toEqual([]);
		expect(notificationLog.logs).toHaveLength(1);
	});

	it('shows markup as text in the toast and in the history', async () => {
		const title = '<b id="injected-title">bold</b>';
		const description = '<img id="injected-image" src="x">';
		const { container } = render(ToastArea, { scheme: 'dark' });
		render(NotificationHistory);
		notificationLog.isOpen = true;
		await notify.error({ title, description });

		await waitFor(() => expect(screen.getAllByText(title)).toHaveLength(2));
		expect(screen.getAllByText(description)).toHaveLength(2);
		expect(document.querySelector('#injected-title, #injected-image')).toBeNull();
		expect(container.querySelector('[data-sonner-toast]')?.textContent).toContain(title);
		notificationLog.isOpen = false;
	});
});

describe('toasts', () => {
	const entry = (variant: NotificationEntry['variant'], extra: Partial<NotificationEntry> = {}): NotificationEntry => ({
		variant,
		title: 'T',
		...extra,
	});
	const link = { type: 'link', label: 'Open', href: '/settings' } as const;

	it.each([
		{ name: 'error without action', entry: entry('error'), duration: 5000 },
		{ name: 'warning', entry: entry('warning'), duration: 5000 },
		{ name: 'loading', entry: entry('loading'), duration: 5000 },
		{ name: 'info with a link', entry: entry('info', { action: link }), duration: 4000 },
		{ name: 'success with a link', entry: entry('success', { action: link }), duration: 4000 },
		{ name: 'success without action', entry: entry('success'), duration: 3000 },
		{ name: 'persistent error', entry: entry('error', { persist: true }), duration: Infinity },
		{ name: 'persistent info with a link', entry: entry('info', { persist: true, action: link }), duration: Infinity },
	])('$name stays $duration ms', ({ entry, duration }) => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		expect(toastDuration(entry)).toBe(duration);
		const shown = vi.spyOn(sonner, entry.variant);
		const dismissed = vi.spyOn(sonner, 'dismiss');
		const id = toast.show(entry);
		expect(id).toMatch(/^[\w-]{21}$/);
		expect(shown).toHaveBeenCalledWith('T', expect.objectContaining({ id, descriptionClass: 'line-clamp-6' }));
		vi.advanceTimersByTime(Number.isFinite(duration) ? duration - 1 : 3_600_000);
		expect(dismissed).not.toHaveBeenCalled();
		if (!Number.isFinite(duration)) return;
		vi.advanceTimersByTime(1);
		expect(dismissed).toHaveBeenCalledWith(id);
	});

	// The toast area stops its own timers while the pointer is over it; the
	// pointer may stay there while the window is in the background.
	it('end at their duration also while the pointer rests on them', async () => {
		const { container } = render(ToastArea, { scheme: 'light' });
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		toast.show(entry('success', { title: 'First' }));
		toast.show(entry('success', { title: 'Second' }));
		await vi.waitFor(() => expect(container.querySelectorAll('[data-sonner-toast]')).toHaveLength(2));
		const list = container.querySelector('[data-sonner-toaster]')!;
		list.dispatchEvent(new MouseEvent('mouseenter', { clientX: 5, clientY: 5 }));
		list.dispatchEvent(new MouseEvent('mousemove', { clientX: 5, clientY: 5 }));
		await vi.waitFor(() => expect(container.querySelector('[data-sonner-toast]')?.getAttribute('data-expanded')).toBe('true'));
		await vi.advanceTimersByTimeAsync(3000 + 1000);
		await vi.waitFor(() => expect(container.querySelectorAll('[data-sonner-toast]')).toHaveLength(0));
	}, 30_000);

	it('gives each kind of action its button', () => {
		const shown = vi.spyOn(sonner, 'error');
		const onClick = vi.fn();
		toast.show(entry('error', { action: { type: 'button', label: 'Retry', onClick } }));
		toast.show(entry('error', { action: { type: 'more-details', error: { code: 7 } } }));
		const buttons = shown.mock.calls.map(([, options]) => options?.action as { label: string; onClick: () => void });
		expect(buttons.map((button) => button.label)).toEqual(['Retry', 'More details']);
		buttons[0].onClick();
		expect(onClick).toHaveBeenCalledOnce();
	});
});
