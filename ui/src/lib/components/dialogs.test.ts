import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmationDialog } from '$lib/services/confirmation-dialog.svelte';
import { moreDetailsDialog } from '$lib/services/more-details-dialog.svelte';
import { notificationLog } from '$lib/services/notification-log.svelte';
import ConfirmationDialog from './ConfirmationDialog.svelte';
import MoreDetailsDialog from './MoreDetailsDialog.svelte';
import NotificationHistory from './NotificationHistory.svelte';

afterEach(() => {
	confirmationDialog.close();
	moreDetailsDialog.close();
	notificationLog.isOpen = false;
	cleanup();
});

describe('details dialog', () => {
	it.each([
		{ name: 'a string unchanged', content: 'disk <full>\n  at step 2', shown: 'disk <full>\n  at step 2' },
		{ name: 'an exception by its message', content: new Error('boom'), shown: 'boom' },
		{ name: 'a record as indented JSON', content: { name: 'SendFailed', code: 7 }, shown: '{\n  "name": "SendFailed",\n  "code": 7\n}' },
	])('shows $name', async ({ content, shown }) => {
		render(MoreDetailsDialog);
		moreDetailsDialog.open({ title: 'More details', description: 'The following is the raw error message.', content });
		const block = await screen.findByTestId('details-content');
		expect(block.textContent).toBe(shown);
		expect(screen.getByText('The following is the raw error message.')).toBeTruthy();
	});

	it('runs a button and closes', async () => {
		const onClick = vi.fn();
		render(MoreDetailsDialog);
		moreDetailsDialog.open({ title: 'Oops', content: 'x', buttons: [{ label: 'Copy', onClick }] });
		await fireEvent.click(await screen.findByRole('button', { name: 'Copy' }));
		expect(onClick).toHaveBeenCalledOnce();
		expect(moreDetailsDialog.isOpen).toBe(false);
	});
});

describe('confirmation dialog', () => {
	it('waits for the exact typed text, case included, then confirms and closes', async () => {
		const onConfirm = vi.fn();
		render(ConfirmationDialog);
		confirmationDialog.open({
			title: 'Delete all captures?',
			description: 'This cannot be undone.',
			input: { confirmationText: 'Delete' },
			confirm: { text: 'Delete everything', variant: 'destructive' },
			onConfirm,
		});
		const input = await screen.findByPlaceholderText('Type "Delete" to confirm');
		const confirm = screen.getByRole('button', { name: 'Delete everything' }) as HTMLButtonElement;
		for (const [typed, enabled] of [['', false], ['delete', false], ['Delete ', false], ['Delete', true]] as const) {
			await fireEvent.input(input, { target: { value: typed } });
			expect(confirm.disabled).toBe(!enabled);
		}
		await fireEvent.click(confirm);
		await vi.waitFor(() => expect(onConfirm).toHaveBeenCalledOnce());
		expect(confirmationDialog.isOpen).toBe(false);
		expect(confirmationDialog.options).toBeNull();
	});

	it('is pending while the handler runs and closes even when it fails', async () => {
		let fail!: (error: Error) => void;
		render(ConfirmationDialog);
		confirmationDialog.open({
			title: 'Reset?',
			description: '',
			onConfirm: () => new Promise((_, reject) => (fail = reject)),
		});
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const done = confirmationDialog.confirm();
		expect(confirmationDialog.isPending).toBe(true);
		expect(((await screen.findByRole('button', { name: 'Cancel' })) as HTMLButtonElement).disabled).toBe(true);
		fail(new Error('no'));
		await done;
		expect(confirmationDialog.isOpen).toBe(false);
		expect(confirmationDialog.isPending).toBe(false);
	});

	it('cancels through onCancel with the default texts', async () => {
		const onCancel = vi.fn();
		render(ConfirmationDialog);
		confirmationDialog.open({ title: 'Leave?', description: 'Unsaved.', onConfirm: vi.fn(), onCancel });
		expect(await screen.findByRole('button', { name: 'Confirm' })).toBeTruthy();
		await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
		expect(onCancel).toHaveBeenCalledOnce();
		expect(confirmationDialog.isOpen).toBe(false);
	});
});

describe('notification history', () => {
	it('says so when empty', async () => {
		notificationLog.clearLogs();
		render(NotificationHistory);
		notificationLog.isOpen = true;
		expect(await screen.findByText('Notification History')).toBeTruthy();
		expect(screen.getByText('View past notifications')).toBeTruthy();
		expect(screen.getByText('No notifications yet')).toBeTruthy();
		expect(screen.getByText('Notifications will appear here as they occur.')).toBeTruthy();
	});
});
