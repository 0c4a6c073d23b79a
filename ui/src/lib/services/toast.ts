// In-window toasts over the toast area of the root layout.
import { goto } from '$app/navigation';
import { nanoid } from 'nanoid';
import { toast as sonner } from 'svelte-sonner';
import type { NotificationAction } from '$lib/native';
import { moreDetailsDialog } from './more-details-dialog.svelte';
import type { NotificationEntry } from './notification-options';

export function toastDuration(entry: NotificationEntry): number {
	if (entry.persist) return Number.POSITIVE_INFINITY;
	if (entry.variant === 'loading' || entry.variant === 'error' || entry.variant === 'warning') return 5000;
	return entry.action ? 4000 : 3000;
}

function actionButton(action: NotificationAction): { label: string; onClick: () => void } {
	switch (action.type) {
		case 'link':
			return {
				label: String(action.label),
				onClick: () => void goto(action.href).catch((error) => console.error('[Notify] navigation failed:', error)),
			};
		case 'button':
			return { label: String(action.label), onClick: () => void action.onClick() };
		case 'more-details':
			return {
				label: 'More details',
				onClick: () =>
					moreDetailsDialog.open({
						title: 'More details',
						description: 'The following is the raw error message.',
						content: action.error,
					}),
			};
	}
}

// Each toast ends at its duration by a timer of this window: the toast
// area's own would stop while the pointer rests on it (so a toast left under
// the pointer of a window in the background would stay for good).
const expiries = new Map<string, ReturnType<typeof setTimeout>>();

function cancelExpiry(id: string): void {
	clearTimeout(expiries.get(id));
	expiries.delete(id);
}

// Returns the toast's id. Titles and descriptions go in as text: the toast
// area renders only strings as text, anything else as a component. A toast
// with the id of one on screen replaces it, and its duration starts again.
function show(entry: NotificationEntry): string {
	const id = entry.id ?? nanoid();
	const duration = toastDuration(entry);
	sonner[entry.variant](String(entry.title), {
		id,
		description: entry.description === undefined ? undefined : String(entry.description),
		descriptionClass: 'line-clamp-6',
		duration: Number.POSITIVE_INFINITY,
		action: entry.action ? actionButton(entry.action) : undefined,
	});
	cancelExpiry(id);
	if (Number.isFinite(duration)) expiries.set(id, setTimeout(() => dismiss(id), duration));
	return id;
}

function dismiss(id: string): void {
	cancelExpiry(id);
	sonner.dismiss(id);
}

export const toast = { show, dismiss };
