// The native permission commands the set-up screens use. On Linux the
// translocation check is always false and the repair is the X11 trust check.
import { invoke } from '$lib/native/bridge';
import { relaunchApplication } from '$lib/services/app-exit/settle-before-exit';

export interface RepairResult {
	trusted: boolean;
	relaunchRequired: boolean;
	didReset: boolean;
	needsUserApproval: boolean;
	recoveryState: string;
	buildSignature: string;
}

export interface ListenerReadiness {
	listenerReady: boolean;
	message?: string | null;
}

export type PrivacyPane = 'Privacy_Microphone' | 'Privacy_Accessibility';

export const nativeChecks = {
	isTranslocated: () => invoke<boolean>('check_app_translocation'),
	repairAccessibility: (args: { prompt: boolean } | { force: true }) =>
		invoke<RepairResult>('repair_accessibility_permissions_if_needed', args),
	// The settings opener reads each opener's exit status: a pane that did
	// not open is a rejection, never a quiet success.
	openPrivacyPane: (pane: PrivacyPane) => invoke<boolean>('open_mac_privacy_pane', { pane }),
	listenerReadiness: () => invoke<ListenerReadiness>('get_fn_key_listener_readiness'),
};

// Restarts in place; `busy` is on while the restart has not answered (a
// restart that returns failed, and the button comes back).
export async function restartTovra(busy: (on: boolean) => void): Promise<void> {
	busy(true);
	try {
		await relaunchApplication();
	} catch (error) {
		console.error('Failed to restart Tovra:', error);
	} finally {
		busy(false);
	}
}
