// The notify group of rpc: one call shows a toast, records it in the history
// and, except for progress notices, posts it as a system notification.
import { currentWindowLabel, defineMutation, Ok, type Result } from '$lib/native';
import { notification } from '$lib/services/notification';
import { notificationLog } from '$lib/services/notification-log.svelte';
import type { NotificationOptions, NotificationVariant } from '$lib/services/notification-options';
import { toast } from '$lib/services/toast';

// Only the main window is granted the notification plug-in.
const SYSTEM_NOTIFICATION_WINDOW = 'main';

async function show(variant: NotificationVariant, options: NotificationOptions): Promise<Result<string, never>> {
	const entry = { ...options, variant };
	notificationLog.addLog(entry);
	const id = toast.show(entry);
	if (variant !== 'loading' && currentWindowLabel() === SYSTEM_NOTIFICATION_WINDOW) {
		// Under the caller's id only: a generated one would replace nothing.
		const posted = await notification.notify(options);
		if (posted.error) console.error('[Notify] OS notification error:', posted.error);
	}
	return Ok(id);
}

function variant(name: NotificationVariant) {
	return defineMutation({
		mutationKey: ['notify', name],
		mutationFn: (options: NotificationOptions) => show(name, options),
	});
}

export const notify = {
	success: variant('success'),
	error: variant('error'),
	warning: variant('warning'),
	info: variant('info'),
	loading: variant('loading'),
	dismiss: (id: string) => toast.dismiss(id),
};
