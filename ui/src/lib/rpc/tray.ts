import { defineMutation } from '$lib/native';
import { desktopServices } from '$lib/services';
import type { TrayState } from '$lib/services/tray';
import { titledError } from './titled-error';

const setState = (key: string, title: string) =>
	defineMutation({
		mutationKey: ['tray', key],
		mutationFn: async ({ state }: { state: TrayState }) =>
			titledError(title, await desktopServices.tray.setTrayState(state)),
	});

export const tray = {
	setTrayState: setState('setTrayState', '⚠️ Failed to set tray state'),
	setTrayIcon: setState('setTrayIcon', '⚠️ Failed to set tray icon'),
};
