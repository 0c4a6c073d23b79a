// The first-launch checklist: Accessibility, microphone and one local model,
// polled while the screen is shown, and the readiness check that ends it.
import { extractErrorMessage } from '$lib/native/errors';
import { platform } from '$lib/native/bridge';
import { window as shellWindow } from '$lib/native/plugins';
import { findCatalogueModel } from '$lib/models/catalogue';
import { diag } from '$lib/services/analytics/diag';
import { permissions } from '$lib/services/permissions';
import { toast } from '$lib/services/toast';
import { deviceConfig, settings } from '$lib/stores';
import { validateModel, type ModelValidation } from './model-validation';
import { nativeChecks, restartTovra } from './native-checks';
import { setupTexts } from './setup-texts';
import { markSetupCompleted, setupCompletedAt } from './setup-record';

export type PermissionStatus = 'checking' | 'ready' | 'needed';

const POLL_MS = 1500;
const RECHECK_AFTER_OPEN_MS = 1000;

export class SetupChecklist {
	accessibilityStatus = $state<PermissionStatus>('checking');
	microphoneStatus = $state<PermissionStatus>('checking');
	relaunchRequired = $state(false);
	accessibilityHint = $state('');
	openingSettings = $state(false);
	requestingMicrophone = $state(false);
	relaunching = $state(false);
	checkingReadiness = $state(false);
	preflightMessage = $state('');

	readonly isMac = platform() === 'macos';
	readonly texts = setupTexts(platform());

	readonly engine = $derived(settings.get('transcription.service'));
	readonly modelPath = $derived(
		this.engine === 'whispercpp'
			? deviceConfig.get('transcription.whispercpp.modelPath')
			: deviceConfig.get('transcription.parakeet.modelPath'),
	);
	readonly activeModel = $derived(findCatalogueModel(this.modelPath));
	// A model picked by hand names no catalogue row; the readiness check
	// still looks at it on disk.
	readonly customModel = $derived(this.activeModel === undefined && this.modelPath !== '');
	readonly modelReady = $derived(this.activeModel !== undefined || this.customModel);
	readonly modelName = $derived(this.activeModel?.name ?? this.modelPath.split('/').filter(Boolean).pop() ?? '');
	readonly allReady = $derived(
		this.accessibilityStatus === 'ready' &&
			!this.relaunchRequired &&
			this.microphoneStatus === 'ready' &&
			this.modelReady,
	);

	private pollTimer: ReturnType<typeof setInterval> | undefined;
	private left = false;

	constructor(private readonly navigate: (path: string) => unknown) {}

	// Starts the screen's work; the answer stops it.
	mount(): () => void {
		diag('setup', 'setup_page_mounted', {
			initialService: this.engine,
			initialModelPath: this.modelPath,
			setupCompletedAt: setupCompletedAt(),
		});
		void this.start();
		return () => {
			this.left = true;
			clearInterval(this.pollTimer);
		};
	}

	private async start() {
		try {
			await shellWindow.setMinSize({ width: 720, height: 660 });
			await shellWindow.setSize({ width: 760, height: 760 });
		} catch (error) {
			console.error('[Setup] Failed to resize setup window:', error);
		}
		try {
			if (!(await this.repair(false))) return;
		} catch (error) {
			console.error('[Setup] Failed to prepare Accessibility permission:', error);
			diag('permissions', 'setup_initial_accessibility_prepare_failed', { error: extractErrorMessage(error) });
			this.setAccessibility('needed', 'initial-prepare-error');
			this.accessibilityHint = this.texts.accessibilityFallbackHint;
		}
		if (this.left) return;
		await this.pollBoth();
		if (!this.left) this.pollTimer = setInterval(() => void this.pollBoth(), POLL_MS);
	}

	private setAccessibility(next: PermissionStatus, source: string, extra: Record<string, unknown> = {}) {
		if (next !== this.accessibilityStatus)
			diag('permissions', 'setup_accessibility_status_changed', {
				previousStatus: this.accessibilityStatus,
				nextStatus: next,
				source,
				...extra,
			});
		this.accessibilityStatus = next;
	}

	private setMicrophone(next: PermissionStatus, source: string) {
		if (next !== this.microphoneStatus)
			diag('permissions', 'setup_microphone_status_changed', {
				previousStatus: this.microphoneStatus,
				nextStatus: next,
				source,
			});
		this.microphoneStatus = next;
	}

	// False when the screen moved to the translocation warning.
	private async repair(prompt: boolean): Promise<boolean> {
		diag('permissions', 'setup_accessibility_prepare_started', { prompt });
		const isTranslocated = await nativeChecks.isTranslocated();
		diag('permissions', 'setup_translocation_check_completed', { isTranslocated, prompt });
		if (isTranslocated) {
			this.left = true;
			clearInterval(this.pollTimer);
			this.navigate('/macos-translocation-warning');
			return false;
		}
		const result = await nativeChecks.repairAccessibility({ prompt });
		diag('permissions', 'setup_accessibility_repair_completed', { prompt, repairResult: result });
		if (result.trusted) {
			this.relaunchRequired = false;
			this.setAccessibility('ready', 'repair', { prompt, buildSignature: result.buildSignature });
			this.accessibilityHint = '';
		} else {
			this.relaunchRequired = result.relaunchRequired;
			this.setAccessibility('needed', 'repair', {
				prompt,
				recoveryState: result.recoveryState,
				didReset: result.didReset,
				...(result.relaunchRequired
					? { relaunchRequired: true }
					: { needsUserApproval: result.needsUserApproval }),
			});
			this.accessibilityHint = result.relaunchRequired
				? this.texts.relaunchHint
				: result.didReset
					? this.texts.resetHint
					: this.texts.enableHint;
		}
		return true;
	}

	private async pollAccessibility() {
		if (this.relaunchRequired) return this.setAccessibility('needed', 'relaunch-required');
		const checked = await permissions.accessibility.check();
		if (checked.error) {
			console.error('[Setup] Failed to check Accessibility permission:', checked.error);
			diag('permissions', 'setup_accessibility_check_failed', { error: checked.error.message });
			return this.setAccessibility('needed', 'check-error');
		}
		// The repair may have asked for a restart while this check ran.
		if (!this.relaunchRequired) this.setAccessibility(checked.data ? 'ready' : 'needed', 'poll');
	}

	private async pollMicrophone() {
		const checked = await permissions.microphone.check();
		if (checked.error) {
			console.error('[Setup] Failed to check Microphone permission:', checked.error);
			diag('permissions', 'setup_microphone_check_failed', { error: checked.error.message });
			return this.setMicrophone('needed', 'check-error');
		}
		this.setMicrophone(checked.data ? 'ready' : 'needed', 'poll');
	}

	pollBoth() {
		return Promise.all([this.pollAccessibility(), this.pollMicrophone()]);
	}

	// macOS: raise the prompt and open the pane. Linux has no pane: the
	// button checks the X server again.
	async openAccessibilitySettings() {
		this.openingSettings = true;
		this.accessibilityHint = '';
		diag('permissions', 'setup_accessibility_open_settings_started');
		try {
			if (!(await this.repair(true)) || this.relaunchRequired) return;
			if (!this.isMac) return;
			diag('permissions', 'open_privacy_pane_requested', { pane: 'Privacy_Accessibility', source: 'setup' });
			await nativeChecks.openPrivacyPane('Privacy_Accessibility');
			diag('permissions', 'open_privacy_pane_completed', { pane: 'Privacy_Accessibility', source: 'setup' });
			this.accessibilityHint = this.texts.openedPaneHint;
			setTimeout(() => void (this.left || this.pollAccessibility()), RECHECK_AFTER_OPEN_MS);
		} catch (error) {
			console.error('[Setup] Failed to open Accessibility settings:', error);
			diag('permissions', 'setup_accessibility_open_settings_failed', { error: extractErrorMessage(error) });
			this.accessibilityHint = this.texts.accessibilityFallbackHint;
		} finally {
			this.openingSettings = false;
		}
	}

	async allowMicrophone() {
		this.requestingMicrophone = true;
		diag('permissions', 'setup_microphone_request_started');
		try {
			const requested = await permissions.microphone.request();
			if (requested.error) {
				diag('permissions', 'setup_microphone_request_failed', { error: requested.error.message });
				toast.show({
					variant: 'error',
					title: 'Failed to request microphone permission',
					description: requested.error.message,
				});
				return;
			}
			await this.pollMicrophone();
			diag('permissions', 'setup_microphone_request_completed', { microphoneStatus: this.microphoneStatus });
			// macOS asks once; after a refusal only the pane can switch it on.
			if (this.microphoneStatus !== 'ready' && this.isMac)
				await nativeChecks.openPrivacyPane('Privacy_Microphone').catch(() => {});
		} finally {
			this.requestingMicrophone = false;
		}
	}

	restart() {
		diag('permissions', 'setup_accessibility_relaunch_requested');
		return restartTovra((on) => (this.relaunching = on));
	}

	private checklistDetails() {
		return {
			accessibilityStatus: this.accessibilityStatus,
			microphoneStatus: this.microphoneStatus,
			modelReady: this.modelReady,
			modelPath: this.modelPath,
			activeModelId: this.activeModel?.id ?? null,
		};
	}

	async preflight(): Promise<boolean> {
		this.checkingReadiness = true;
		this.preflightMessage = 'Checking readiness before first dictation...';
		diag('setup', 'preflight_started', this.checklistDetails());
		try {
			await this.pollBoth();
			const [modelValidation, fnReadiness] = await Promise.all([
				validateModel(this.modelPath, this.activeModel, this.engine),
				nativeChecks.listenerReadiness(),
			]);
			const failure = this.firstFailure(modelValidation, fnReadiness);
			diag('setup', 'preflight_completed', {
				passed: failure === null,
				accessibilityStatus: this.accessibilityStatus,
				microphoneStatus: this.microphoneStatus,
				modelValidation,
				fnReadiness,
			});
			this.preflightMessage = failure ?? '';
			return failure === null;
		} catch (error) {
			diag('setup', 'preflight_failed', { error: extractErrorMessage(error) });
			this.preflightMessage = 'Tovra could not complete its readiness check. Quit and reopen the app.';
			return false;
		} finally {
			this.checkingReadiness = false;
		}
	}

	private firstFailure(model: ModelValidation, fn: { listenerReady: boolean; message?: string | null }) {
		if (this.accessibilityStatus !== 'ready') return this.texts.accessibilityNotReady;
		if (this.microphoneStatus !== 'ready') return this.texts.microphoneNotReady;
		if (!model.ok) return `${model.reason} Download or select a model before starting.`;
		if (!fn.listenerReady) return fn.message || this.texts.listenerNotReady;
		return null;
	}

	async finish() {
		if (!this.allReady) return diag('setup', 'finish_blocked_by_checklist', this.checklistDetails());
		if (!(await this.preflight())) return;
		markSetupCompleted();
		diag('setup', 'finish_completed', { modelPath: this.modelPath, activeModelId: this.activeModel?.id ?? null });
		this.navigate('/');
	}
}
