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
			diag('fn-listener', 'readiness_check_ready', { readiness });
			return true;
		}
		diag('fn-listener', 'readiness_check_not_ready', { readiness });
	} catch (error) {
		diag('fn-listener', 'readiness_check_failed', { error: extractErrorMessage(error) });
	}
	return false;
}

// `show` answers whether the toast was shown.
function toasts(context: RegistrationContext, ids: readonly string[]) {
	return {
		show(variant: NotificationVariant, id: string, title: string, description?: string, extra: { action?: NotificationAction; persist?: boolean } = {}) {
			if (context.showToasts) toast.show({ variant, id, title, description, ...extra });
			return context.showToasts;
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

	// Toasts that would show during set-up are not shown there; `suppressed`
	// logs that. Answers whether the toast was shown.
	function showUnlessInSetup(suppressed: (() => void) | null, ...args: Parameters<typeof shown.show>): boolean {
		if (!inSetup(context)) return shown.show(...args);
		suppressed?.();
		shown.clear();
		return false;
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
				const escalation = showUnlessInSetup(
					null,
					'info',
					ids.escalation,
					'Already enabled in System Settings?',
					'If Tovra shows as enabled under Privacy & Security -> Accessibility but dictation is not starting, restarting Tovra completes the activation.',
					{ action: restartAction, persist: true },
				);
				if (escalation) diag('permissions', 'accessibility_poll_escalation_toast_shown');
			}
			pollTimer = setTimeout(poll, POLL_INTERVAL_MS);
		};
		pollTimer = setTimeout(poll, POLL_INTERVAL_MS);
	}

	async function run() {
		diag('permissions', 'accessibility_registration_started');
		try {
			const isTranslocated = await invoke<boolean>('check_app_translocation');
			diag('permissions', 'translocation_check_completed', { isTranslocated, source: 'global-permission-registration' });
			if (isTranslocated) {
				await context.goto('/macos-translocation-warning');
				return;
			}
		} catch (error) {
			diag('permissions', 'translocation_check_failed', { error: extractErrorMessage(error) });
		}
		if (stopped) return;

		const granted = await permissions.accessibility.check();
		diag('permissions', 'accessibility_initial_check_completed', {
			isAccessibilityGranted: granted.data ?? false,
			hasError: granted.error !== null,
		});
		if (granted.error) {
			diag('permissions', 'accessibility_initial_check_failed', { error: granted.error.message });
			return;
		}
		if (stopped || (granted.data && (await fnKeyListenerReady()))) return;
		if (stopped) return;

		let repair: AccessibilityRepairResult | null = null;
		try {
			repair = await invoke<AccessibilityRepairResult>('repair_accessibility_permissions_if_needed');
		} catch (error) {
			console.error('[Permissions] Failed to run accessibility self-repair:', error);
			diag('permissions', 'accessibility_repair_failed', { error: extractErrorMessage(error) });
		}
		diag('permissions', 'accessibility_repair_completed', { repairResult: repair });
		if (stopped || (repair?.trusted && (await fnKeyListenerReady()))) return;
		if (stopped) return;

		if (repair?.relaunchRequired) {
			diag('permissions', 'accessibility_relaunch_required', { repairResult: repair });
			const restart = showUnlessInSetup(
				() => diag('permissions', 'accessibility_restart_toast_suppressed_for_setup'),
				'warning',
				ids.restart,
				'Restart needed to finish enabling',
				'Tovra was updated or reinstalled while it was running. macOS ties Accessibility permission to the exact app on disk, so a quick restart is needed before the Fn key can work.',
				{ action: restartAction, persist: true },
			);
			if (restart) diag('permissions', 'accessibility_restart_toast_shown');
			return;
		}
		if (repair?.didReset) {
			showUnlessInSetup(
				null,
				'info',
				ids.reset,
				'Accessibility entry refreshed',
				'Tovra detected a replaced or reinstalled app and refreshed its stale Accessibility entry in macOS.',
			);
		}
		const description =
			repair?.needsUserApproval && repair.didReset
				? 'macOS needs you to approve the refreshed Tovra entry one more time under Privacy & Security > Accessibility.'
				: 'Tovra needs accessibility permissions to trigger voice typing globally.';
		const recovery = showUnlessInSetup(
			() => diag('permissions', 'accessibility_recovery_toast_suppressed_for_setup'),
			'warning',
			ids.recovery,
			'Accessibility access needed',
			description,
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
		if (recovery) diag('permissions', 'accessibility_recovery_toast_shown', { description });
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

	const suppressed = (event: 'microphone_toast_suppressed_for_setup' | 'microphone_toast_suppressed_for_setup_after_check') => {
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
		diag('permissions', 'microphone_initial_check_completed', {
			isMicrophoneGranted: granted.data ?? false,
			hasError: granted.error !== null,
		});
		if (granted.error) {
			diag('permissions', 'microphone_initial_check_failed', { error: granted.error.message });
			return;
		}
		if (granted.data || stopped) return;
		if (inSetup(context)) return suppressed('microphone_toast_suppressed_for_setup_after_check');
		const toastShown = shown.show('info', id, 'Microphone Permission Required', 'Tovra needs microphone access to record audio', {
			persist: true,
			action: { type: 'button', label: 'Enable Permission', onClick: enable },
		});
		if (toastShown) diag('permissions', 'microphone_toast_shown');
	}

	void run().catch((error: unknown) => console.error('[Permissions] microphone registration failed:', error));
	return () => {
		stopped = true;
		shown.clear();
	};
}
