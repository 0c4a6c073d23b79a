// The tray controller of the main window: gives the configured tray its
// menu and swaps its icon and tooltip with the dictation state. The menu's
// information lines follow the state and the context: the menu is built
// again when they change, and the one it replaces is freed.
import { defineErrors, extractErrorMessage, fromCause, tryAsync } from '$lib/native';
import { menu, path, resources, tray as trayPlugin } from '$lib/native/plugins';
import type { MenuRef } from '$lib/native/plugins/menu';
import type { TrayIconEvent, TrayRid } from '$lib/native/plugins/tray';
import { diag } from '$lib/services/analytics/diag';
import { initialTrayContext, trayMenuItems, type TrayContext } from './tray-menu';
import { runTrayMenuItem, showMainWindow } from './tray-menu-actions';
import { TRAY_STATE_LOOK, trayTooltip, type TrayState } from './tray-states';

export const TrayServiceErr = defineErrors({
	SetIcon: fromCause('Failed to set tray icon: {}'),
});

export const TRAY_ID = 'tovra-tray';

function showMainWindowOnLeftPress(event: TrayIconEvent): void {
	if (event.id !== TRAY_ID || event.type !== 'Click' || event.button !== 'Left' || event.buttonState !== 'Down') return;
	showMainWindow().catch((error: unknown) =>
		console.error(`[Tray] Failed to show the main window: ${extractErrorMessage(error)}`),
	);
}

export function createTrayIconService() {
	let current: TrayState = 'IDLE';
	// Made at first use: the live service is created when this module loads,
	// which may be before the bridge says which system this is.
	let made: TrayContext | null = null;
	const context = (): TrayContext => (made ??= initialTrayContext());
	let trayRid: Promise<TrayRid> | null = null;
	let shownMenu: MenuRef | null = null;
	let shownLines = '';
	let listening: Promise<unknown> | null = null;
	let clicks: Promise<unknown> | null = null;
	// Changes are applied one after another, so the last one issued is the
	// one the tray shows.
	let queue: Promise<unknown> = Promise.resolve();

	const resolveIcon = (state: TrayState) => path.resolveResource(TRAY_STATE_LOOK[state].icon);

	async function initialise(): Promise<TrayRid> {
		diag('tray', 'init_started', { trayId: TRAY_ID });
		listening ??= menu.onMenuEvent((itemId) => void runTrayMenuItem(itemId)).catch((error: unknown) => {
			listening = null;
			throw error;
		});
		await listening;
		const existing = await trayPlugin.getById(TRAY_ID);
		const items = await menu.create(trayMenuItems(current, context()));
		shownMenu = items;
		shownLines = JSON.stringify(trayMenuItems(current, context()));
		if (existing !== null) {
			diag('tray', 'existing_tray_reused', { trayId: TRAY_ID });
			await trayPlugin.setMenu(existing, items);
			const iconPath = await resolveIcon('IDLE');
			await trayPlugin.setIcon(existing, iconPath);
			await trayPlugin.setShowMenuOnLeftClick(existing, true);
			// The panel's indicator reports no clicks: its menu opens instead.
			diag('tray', 'click_action_unavailable', { source: 'config', fallback: 'menu_on_left_click' });
			diag('tray', 'init_completed_from_config', { trayId: TRAY_ID, iconPath, attachedClickHandler: false });
			return existing;
		}
		diag('tray', 'config_tray_not_found_creating_new', { trayId: TRAY_ID });
		const iconResource = TRAY_STATE_LOOK.IDLE.icon;
		const iconPath = await resolveIcon('IDLE');
		diag('tray', 'idle_icon_resolved_for_init', { trayId: TRAY_ID, iconPath, iconResource });
		// The left button shows the main window; the menu opens on the right.
		clicks ??= trayPlugin.onTrayEvent(showMainWindowOnLeftPress).catch((error: unknown) => {
			clicks = null;
			throw error;
		});
		await clicks;
		const [rid] = await trayPlugin.create({
			id: TRAY_ID,
			icon: iconPath,
			menu: items,
			tooltip: trayTooltip('IDLE'),
			showMenuOnLeftClick: false,
		});
		diag('tray', 'click_action_attached', { source: 'new_tray' });
		diag('tray', 'init_completed', { trayId: TRAY_ID, iconPath });
		return rid;
	}

	// Made once; a failed attempt is tried again at the next change.
	function ensureTray(): Promise<TrayRid> {
		trayRid ??= initialise().catch((error: unknown) => {
			trayRid = null;
			throw error;
		});
		return trayRid;
	}

	// Builds the menu again when its lines changed since it was set.
	async function refreshMenu(rid: TrayRid) {
		const lines = JSON.stringify(trayMenuItems(current, context()));
		if (lines === shownLines) return;
		const previous = shownMenu;
		const items = await menu.create(trayMenuItems(current, context()));
		await trayPlugin.setMenu(rid, items);
		shownMenu = items;
		shownLines = lines;
		if (previous) await resources.close(previous[0]).catch(() => {});
	}

	async function apply(state: TrayState) {
		const { label, icon: iconResource } = TRAY_STATE_LOOK[state];
		return tryAsync({
			try: async () => {
				diag('tray', 'set_state_started', { state, iconResource });
				const iconPath = await resolveIcon(state);
				diag('tray', 'icon_resolved', { state, iconPath });
				const rid = await ensureTray();
				await trayPlugin.setIcon(rid, iconPath);
				await trayPlugin.setTooltip(rid, trayTooltip(state));
				await refreshMenu(rid);
				console.info(`[Tray] state → ${state} (${label})`);
				diag('tray', 'set_state_completed', { state, label });
			},
			catch: (cause) => {
				diag('tray', 'set_state_failed', { state, iconResource, error: extractErrorMessage(cause) });
				return TrayServiceErr.SetIcon({ cause });
			},
		});
	}

	function setTrayState(state: TrayState) {
		current = state;
		const applied = queue.then(() => apply(state));
		queue = applied;
		return applied;
	}

	return {
		setTrayState,
		setTrayIcon: setTrayState,
		updateContext(next: Partial<TrayContext>) {
			for (const key of ['shortcut', 'model', 'autoPaste'] as const) {
				if (next[key] !== undefined) Object.assign(context(), { [key]: next[key] });
			}
			// Only once the tray exists: the context never creates it.
			if (trayRid === null) return;
			queue = queue.then(async () => {
				try {
					await refreshMenu(await ensureTray());
				} catch (error) {
					console.warn('[Tray] failed to refresh the menu:', extractErrorMessage(error));
				}
			});
		},
	};
}

export type TrayIconService = ReturnType<typeof createTrayIconService>;

export const TrayIconServiceLive: TrayIconService = createTrayIconService();
