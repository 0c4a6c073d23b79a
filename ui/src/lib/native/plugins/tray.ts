// The shell's tray plug-in. A tray is named by the resource id this page
// holds of it; the configured tray is found by its id.
import { listen, type UnlistenFn } from '../bridge';
import { pluginAction, pluginQuery } from './plugin-command';
import type { MenuRef } from './menu';

export type TrayRid = number;

export interface TrayOptions {
	id: string;
	// A file path or an image's resource id.
	icon?: string | number;
	menu?: MenuRef;
	tooltip?: string;
	showMenuOnLeftClick?: boolean;
}

// The page's id of the tray, or null when no tray has that id.
export const getById = (id: string) => pluginQuery<TrayRid | null>('tray', 'get_by_id', { id });
// Answers [resource id, tray id].
export const create = (options: TrayOptions) => pluginQuery<[TrayRid, string]>('tray', 'new', { options });
export const setIcon = (rid: TrayRid, icon: string | number | null) => pluginAction('tray', 'set_icon', { rid, icon });
export const setMenu = (rid: TrayRid, menu: MenuRef | null) => pluginAction('tray', 'set_menu', { rid, menu });
export const setTooltip = (rid: TrayRid, tooltip: string | null) => pluginAction('tray', 'set_tooltip', { rid, tooltip });
export const setShowMenuOnLeftClick = (rid: TrayRid, onLeft: boolean) =>
	pluginAction('tray', 'set_show_menu_on_left_click', { rid, onLeft });

// A pointer event on a tray icon, sent to the window that listens.
export interface TrayIconEvent {
	id: string;
	type: 'Click' | 'DoubleClick' | 'Enter' | 'Move' | 'Leave';
	button?: 'Left' | 'Right' | 'Middle';
	buttonState?: 'Up' | 'Down';
}

const TRAY_EVENT = 'tovra://tray-event';

export const onTrayEvent = (handler: (event: TrayIconEvent) => void): Promise<UnlistenFn> =>
	listen<TrayIconEvent>(TRAY_EVENT, ({ payload }) => handler(payload));
