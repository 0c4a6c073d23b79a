// Every notification this web view showed, in memory for its life.
import type { NotificationEntry } from './notification-options';

function createNotificationLog() {
	let isOpen = $state(false);
	let logs = $state.raw<NotificationEntry[]>([]);

	return {
		get isOpen() {
			return isOpen;
		},
		set isOpen(value: boolean) {
			isOpen = value;
		},
		get logs() {
			return logs;
		},
		addLog(entry: NotificationEntry) {
			logs = [...logs, entry];
		},
		clearLogs() {
			logs = [];
		},
	};
}

export const notificationLog = createNotificationLog();
