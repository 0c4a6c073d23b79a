// The tray's menu: four information lines, then what the user can do.
// Information lines are disabled items; separators are the menu's own.
import type { MenuItemOptions } from '$lib/native/plugins/menu';
import { dictationKeyName } from '$lib/services/shortcuts/keys';
import { TRAY_STATE_LOOK, type TrayState } from './tray-states';

export interface TrayContext {
	shortcut: string;
	model: string;
	autoPaste: boolean;
}

export const DEFAULT_TRAY_MODEL = 'tiny.en';

// The trigger line names this system's dictation key, so it is read when
// the menu is first built rather than when this module loads.
export function trayTrigger(): string {
	return `${dictationKeyName()} key`;
}

export function initialTrayContext(): TrayContext {
	return { shortcut: trayTrigger(), model: DEFAULT_TRAY_MODEL, autoPaste: true };
}

export type TrayMenuAction = 'open' | 'dictate' | 'quit';

export function trayMenuItems(state: TrayState, context: TrayContext): MenuItemOptions[] {
	const info = (id: string, text: string) => ({ id, text, enabled: false });
	const action = (id: TrayMenuAction, text: string) => ({ id, text, enabled: true });
	const separator = { item: 'Separator' } as const;
	return [
		info('title', 'Tovra'),
		info('state', `State: ${TRAY_STATE_LOOK[state].label}`),
		info('shortcut', `Trigger: ${context.shortcut}`),
		info('model', `Model: ${context.model}`),
		info('autopaste', `Auto-paste: ${context.autoPaste ? 'On' : 'Off'}`),
		separator,
		action('open', 'Open Tovra'),
		action('dictate', 'Start Dictation'),
		separator,
		action('quit', 'Quit Tovra'),
	];
}
