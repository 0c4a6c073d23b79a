// The shell's menu plug-in: a menu made in one call with its items. A click
// on an item of a tray's menu comes back to the window that set the menu as
// one event carrying the item's id.
import { listen, type UnlistenFn } from '../bridge';
import { pluginQuery } from './plugin-command';

export type MenuItemOptions = { id: string; text: string; enabled?: boolean } | { item: 'Separator' };

// How the tray plug-in names a menu: [resource id, kind].
export type MenuRef = [number, 'Menu'];

const MENU_EVENT = 'tovra://menu-event';

export async function create(items: MenuItemOptions[]): Promise<MenuRef> {
	const [rid] = await pluginQuery<[number, string]>('menu', 'new', { kind: 'Menu', options: { items } });
	return [rid, 'Menu'];
}

export const onMenuEvent = (handler: (itemId: string) => void): Promise<UnlistenFn> =>
	listen<string>(MENU_EVENT, ({ payload }) => handler(payload));
