// The shell's system notifications. A notification posted with the id of
// one still shown replaces it.
import { pluginAction, pluginQuery } from './plugin-command';

export interface NotificationOptions {
	id?: number;
	title: string;
	body?: string;
	icon?: string;
	silent?: boolean;
	autoCancel?: boolean;
}

export interface ActiveNotification {
	id: number;
	title: string;
	body: string;
}

export type Permission = 'granted' | 'denied' | 'default';

export const isPermissionGranted = () => pluginQuery<boolean>('notification', 'is_permission_granted');
export const requestPermission = () => pluginQuery<Permission>('notification', 'request_permission');
export const sendNotification = (options: NotificationOptions) => pluginAction('notification', 'notify', { options });
export const active = () => pluginQuery<ActiveNotification[]>('notification', 'get_active');
export const removeActive = (ids: number[]) =>
	pluginAction('notification', 'remove_active', { notifications: ids.map((id) => ({ id })) });
