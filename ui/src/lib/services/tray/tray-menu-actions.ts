// What the tray menu's items do. Each runs in the main window, whose page
// set the menu; a failure is logged, the menu has nowhere to show it.
import { extractErrorMessage, invoke } from '$lib/native';
import { window as shellWindow } from '$lib/native/plugins';
import { exitApplication } from '$lib/services/app-exit/settle-before-exit';
import { WINDOW_LABELS } from '$lib/services/windows/labels';
import type { TrayMenuAction } from './tray-menu';

// The main window's command callbacks, published on `window` by its layout
// at start-up; read loosely, as they may not be there yet.
interface CommandCallbacks {
	toggleManualRecording?: () => unknown;
}

const commandCallbacks = () => (window as { commands?: CommandCallbacks }).commands;

export async function showMainWindow(): Promise<void> {
	await shellWindow.show(WINDOW_LABELS.main);
	await shellWindow.setFocus(WINDOW_LABELS.main);
}

// The native background dictation; when it cannot run (no runtime
// configuration yet, for one) the main window's own toggle does.
async function startDictation(): Promise<void> {
	try {
		await invoke('toggle_native_dictation');
	} catch (error) {
		console.warn(`[Tray] Native dictation failed, using the window's toggle: ${extractErrorMessage(error)}`);
		await showMainWindow();
		const toggle = commandCallbacks()?.toggleManualRecording;
		if (!toggle) throw new Error('the main window has no toggleManualRecording command');
		await toggle();
	}
}

const ACTIONS: Record<TrayMenuAction, () => Promise<void>> = {
	open: showMainWindow,
	dictate: startDictation,
	// The native side finishes a recording in progress before it exits.
	quit: () => exitApplication(0),
};

export async function runTrayMenuItem(itemId: string): Promise<void> {
	// Information lines and separators do nothing.
	if (!Object.hasOwn(ACTIONS, itemId)) return;
	try {
		await ACTIONS[itemId as TrayMenuAction]();
	} catch (error) {
		console.error(`[Tray] Menu item "${itemId}" failed: ${extractErrorMessage(error)}`);
	}
}
