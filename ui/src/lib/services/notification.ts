// System notifications through the shell's notification plug-in.
import { nanoid } from 'nanoid';
import { defineErrors, extractErrorMessage, Ok, tryAsync, withCause, type Result } from '$lib/native';
import * as plugin from '$lib/native/plugins/notification';
import type { NotificationOptions } from './notification-options';

export const NotificationErrors = defineErrors({
	SendFailed: ({ cause }: { cause: unknown }) => ({ message: withCause('Failed to send notification: {}', cause), cause }),
});

export type NotificationError = ReturnType<typeof NotificationErrors.SendFailed>['error'];

// The 31-multiplier string hash of the id text, read as an unsigned 32-bit
// number. Unlike an absolute value of the signed hash, no two hash values
// share one number.
export function hashNotificationId(text: string): number {
	let hash = 0;
	for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) >>> 0;
	return hash;
}

// The number each id text given by a caller was posted with in this web
// view. A text keeps its number, so a replacement clears the notification
// it replaces; a text whose hash another text already holds takes the next
// free number. Notifications without an id replace nothing and are not
// remembered, so the maps grow only with the callers' own ids.
const numericIds = new Map<string, number>();
const takenNumbers = new Set<number>();

function freeNumber(text: string): number {
	let id = hashNotificationId(text);
	while (takenNumbers.has(id)) id = (id + 1) >>> 0;
	return id;
}

export function numericNotificationId(text: string): number {
	const known = numericIds.get(text);
	if (known !== undefined) return known;
	const id = freeNumber(text);
	numericIds.set(text, id);
	takenNumbers.add(id);
	return id;
}

export const rememberedNotificationIds = (): number => numericIds.size;

async function clearNumeric(id: number): Promise<void> {
	let active: { id: number }[];
	try {
		active = await plugin.active();
	} catch (error) {
		console.warn(`Failed to retrieve active notifications: ${extractErrorMessage(error)}`);
		return;
	}
	if (!active.some((notification) => notification.id === id)) return;
	try {
		await plugin.removeActive([id]);
	} catch (error) {
		console.warn(`Failed to remove notification with id ${id}: ${extractErrorMessage(error)}`);
	}
}

async function permissionGranted(): Promise<boolean> {
	const decided = typeof Notification === 'undefined' ? 'default' : Notification.permission;
	let granted =
		decided === 'default' ? await plugin.isPermissionGranted() : decided === 'granted';
	if (!granted) granted = (await plugin.requestPermission()) === 'granted';
	return granted;
}

async function notify(options: NotificationOptions): Promise<Result<number, NotificationError>> {
	return tryAsync<number, NotificationError, number>({
		try: async () => {
			const id = options.id === undefined ? freeNumber(nanoid()) : numericNotificationId(options.id);
			await clearNumeric(id);
			// Without permission nothing is posted, and that is no failure.
			if (!(await permissionGranted())) return id;
			const posted: plugin.NotificationOptions = { id, title: String(options.title), autoCancel: true };
			if (options.description !== undefined) posted.body = String(options.description);
			await plugin.sendNotification(posted);
			return id;
		},
		catch: (cause) => NotificationErrors.SendFailed({ cause }),
	});
}

async function clear(id: string): Promise<Result<undefined, never>> {
	await clearNumeric(numericIds.get(id) ?? hashNotificationId(id));
	return Ok();
}

export const notification = { notify, clear };
