// The main window's Accessibility and microphone registrations. Their
// readiness polling is what starts the native dictation-key listener. The
// toasts speak of macOS's permission panes and its Fn key, so they show on
// macOS only; elsewhere the checks and the polling run the same, quietly.
import { nanoid } from 'nanoid';
import { extractErrorMessage, invoke, type NotificationAction } from '$lib/native';
import { relaunchApplication } from '$lib/services/app-exit/settle-before-exit';
import { diag } from '$lib/services/analytics/diag';
import type { NotificationVariant } from '$lib/services/notification-options';
import { permissions } from '$lib/services/permissions';
import { toast } from '$lib/services/toast';
import { SETUP_PATH } from './onboarding';

export const POLL_INTERVAL_MS = 1000;
export const POLL_ESCALATION_MS = 20000;

export interface RegistrationContext {
	pathname: () => string;
	goto: (path: string, options?: { replaceState?: boolean }) => Promise<void>;
	// Whether the toasts' texts apply to this system.
	showToasts: boolean;
}

interface FnKeyListenerReadiness {
	accessibilityTrusted: boolean;
	listenerInitializing: boolean;
	listenerRunning: boolean;
	listenerReady: boolean;
	initialized: boolean;
	message: string | null;
}

interface AccessibilityRepairResult {
	trusted: boolean;
	didReset: boolean;
	needsUserApproval: boolean;
	relaunchRequired: boolean;
}

// Each check may start the native listener.
export async function fnKeyListenerReady(): Promise<boolean> {
	try {
		const readiness = await invoke<FnKeyListenerReadiness>('get_fn_key_listener_readiness');
		if (readiness.listenerReady) {
			diag('fn-listener', 'readiness_check_ready', readiness);
			return true;
		}
		diag('fn-listener', 'readiness_check_not_ready', readiness, 'warn');
	} catch (error) {
		diag('fn-listener', 'readiness_check_failed', { error: extractErrorMessage(error) }, 'error');
	}
	return false;
}

function toasts(context: RegistrationContext, ids: readonly string[]) {
	return {
		show(variant: NotificationVariant, id: string, title: string, description?: string, extra: { action?: NotificationAction; persist?: boolean } = {}) {
			if (context.showToasts) toast.show({ variant, id, title, description, ...extra });
		},
		clear: () => ids.forEach((id) => toast.dismiss(id)),
	};
}

const inSetup = (context: RegistrationContext) => context.pathname() === SETUP_PATH;

// Returns the function that stops it: its timer and its toasts go.
export function startAccessibilityRegistration(context: RegistrationContext): () => void {
	const id = nanoid();
	const ids = { recovery: id, restart: `${id}-restart`, escalation: `${id}-poll-escalation`, reset: `${id}-reset` };
	const shown = toasts(context, Object.values(ids));
	let stopped = false;
	let pollTimer: ReturnType<typeof setTimeout> | null = null;

	const restartAction: NotificationAction = {
		type: 'button',
		label: 'Restart Tovra',
		onClick: () => {
			diag('permissions', 'accessibility_relaunch_requested');
			return relaunchApplication().catch((error: unknown) => console.error('[Permissions] relaunch failed:', error));
		},
	};

	// Toasts that would show during set-up are not shown there.
	function showUnlessInSetup(...args: Parameters<typeof shown.show>) {
		if (!inSetup(context)) return shown.show(...args);
		diag('permissions', 'accessibility_toast_suppressed_for_setup', { id: args[1] });
		shown.clear();
	}

	function startPolling() {
		if (pollTimer !== null) return;
		const startedAt = Date.now();
		let escalated = false;
		const poll = async () => {
			if (stopped) return;
			if (await fnKeyListenerReady()) {
				pollTimer = null;
				shown.clear();
				if (!stopped && !inSetup(context))
					shown.show('success', ids.recovery, 'Accessibility permission granted', 'Tovra is ready to listen for the Fn key again.');
				return;
			}
			if (stopped) return;
			if (!escalated && Date.now() - startedAt >= POLL_ESCALATION_MS) {
				escalated = true;
				showUnlessInSetup(
					'info',
					ids.escalation,
					'Already enabled in System Settings?',
					'If Tovra shows as enabled under Privacy & Security -> Accessibility but dictation is not starting, restarting Tovra completes the activation.',
					{ action: restartAction, persist: true },
				);
			}
			pollTimer = setTimeout(poll, POLL_INTERVAL_MS);
		};
		pollTimer = setTimeout(poll, POLL_INTERVAL_MS);
	}

	async function run() {
		diag('permissions', 'accessibility_registration_started');
		try {
			const translocated = await invoke<boolean>('check_app_translocation');
			diag('permissions', 'translocation_check_completed', { translocated, source: 'global-permission-registration' });
			if (translocated) {
				await context.goto('/macos-translocation-warning');
				return;
			}
		} catch (error) {
			diag('permissions', 'translocation_check_failed', { error: extractErrorMessage(error) }, 'error');
		}
		if (stopped) return;

		const granted = await permissions.accessibility.check();
		if (granted.error) {
			diag('permissions', 'accessibility_initial_check_failed', { error: granted.error.message }, 'error');
			return;
		}
		diag('permissions', 'accessibility_initial_check_completed', { granted: granted.data });
		if (stopped || (granted.data && (await fnKeyListenerReady()))) return;
		if (stopped) return;

		let repair: AccessibilityRepairResult | null = null;
		try {
			repair = await invoke<AccessibilityRepairResult>('repair_accessibility_permissions_if_needed');
		} catch (error) {
			console.error('[Permissions] Failed to run accessibility self-repair:', error);
			diag('permissions', 'accessibility_repair_failed', { error: extractErrorMessage(error) }, 'error');
		}
		diag('permissions', 'accessibility_repair_completed', { result: repair });
		if (stopped || (repair?.trusted && (await fnKeyListenerReady()))) return;
		if (stopped) return;

		if (repair?.relaunchRequired) {
			diag('permissions', 'accessibility_relaunch_required');
			showUnlessInSetup(
				'warning',
				ids.restart,
				'Restart needed to finish enabling',
				'Tovra was updated or reinstalled while it was running. macOS ties Accessibility permission to the exact app on disk, so a quick restart is needed before the Fn key can work.',
				{ action: restartAction, persist: true },
			);
			return;
		}
		if (repair?.didReset) {
			showUnlessInSetup(
				'info',
				ids.reset,
				'Accessibility entry refreshed',
				'Tovra detected a replaced or reinstalled app and refreshed its stale Accessibility entry in macOS.',
			);
		}
		showUnlessInSetup(
			'warning',
			ids.recovery,
			'Accessibility access needed',
			repair?.needsUserApproval && repair.didReset
				? 'macOS needs you to approve the refreshed Tovra entry one more time under Privacy & Security > Accessibility.'
				: 'Tovra needs accessibility permissions to trigger voice typing globally.',
			{
				persist: true,
				action: {
					type: 'button',
					label: 'Open Recovery Guide',
					onClick: () => {
						toast.dismiss(ids.recovery);
						return context.goto('/macos-enable-accessibility');
					},
				},
			},
		);
		diag('permissions', 'accessibility_recovery_toast_shown', { shown: context.showToasts && !inSetup(context) });
		startPolling();
	}

	void run().catch((error: unknown) => console.error('[Permissions] accessibility registration failed:', error));
	return () => {
		stopped = true;
		if (pollTimer !== null) clearTimeout(pollTimer);
		pollTimer = null;
		shown.clear();
	};
}

export function startMicrophoneRegistration(context: RegistrationContext): () => void {
	const id = nanoid();
	const shown = toasts(context, [id]);
	let stopped = false;

	const suppressed = (event: string) => {
		diag('permissions', event);
		shown.clear();
	};

	async function enable() {
		const requested = await permissions.microphone.request();
		if (requested.error) return shown.show('error', `${id}-failed`, 'Failed to request microphone permission', requested.error.message);
		const granted = await permissions.microphone.check();
		if (granted.error) return shown.show('error', `${id}-failed`, 'Failed to check microphone permission', granted.error.message);
		if (granted.data) {
			shown.show('success', `${id}-enabled`, 'Microphone permission enabled');
			return shown.clear();
		}
		await invoke('open_mac_privacy_pane', { pane: 'Privacy_Microphone' }).catch((error: unknown) =>
			console.error('[Permissions] could not open the microphone pane:', error),
		);
		shown.show(
			'warning',
			id,
			'Enable microphone in System Settings',
			'If no prompt appeared, enable Tovra under Privacy & Security > Microphone, then reopen the app.',
			{ persist: true },
		);
	}

	async function run() {
		if (inSetup(context)) return suppressed('microphone_toast_suppressed_for_setup');
		const granted = await permissions.microphone.check();
		if (granted.error) {
			diag('permissions', 'microphone_initial_check_failed', { error: granted.error.message }, 'error');
			return;
		}
		diag('permissions', 'microphone_initial_check_completed', { granted: granted.data });
		if (granted.data || stopped) return;
		if (inSetup(context)) return suppressed('microphone_toast_suppressed_for_setup_after_check');
		diag('permissions', 'microphone_toast_shown', { shown: context.showToasts });
		shown.show('info', id, 'Microphone Permission Required', 'Tovra needs microphone access to record audio', {
			persist: true,
			action: { type: 'button', label: 'Enable Permission', onClick: enable },
		});
	}

	void run().catch((error: unknown) => console.error('[Permissions] microphone registration failed:', error));
	return () => {
		stopped = true;
		shown.clear();
	};
}
