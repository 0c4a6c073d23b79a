// What every notification carries, whichever way it is shown.
import type { NotificationAction } from '$lib/native';

export type NotificationVariant = 'success' | 'error' | 'warning' | 'info' | 'loading';

export interface NotificationOptions {
	// A notification with the id of one still on screen replaces it.
	id?: string;
	title: string;
	description?: string;
	action?: NotificationAction;
	// Stays until dismissed.
	persist?: boolean;
}

export type NotificationEntry = NotificationOptions & { variant: NotificationVariant };
