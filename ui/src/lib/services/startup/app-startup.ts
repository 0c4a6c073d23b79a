// The start-up of each window load, run by the application layout. Every
// window mirrors the dictation runtime; the main window alone migrates and
// cleans the stored settings, checks onboarding and permissions, pushes the
// runtime configuration, registers the shortcuts and translates the
// dictation state machine's statuses.
import { toStore } from 'svelte/store';
import { buildRecord } from '$lib/build-record';
import { commandCallbacks } from '$lib/commands';
import { extractErrorMessage, listen, platform, type UnlistenFn } from '$lib/native';
import { analytics } from '$lib/services/analytics/analytics';
import { actions } from '$lib/services/recorder/actions';
import { diag } from '$lib/services/analytics/diag';
import { PIPELINE_EVENTS, recordingPipeline } from '$lib/services/dictation/pipeline';
import { dictationRuntime } from '$lib/services/dictation/runtime.svelte';
import { followRuntimeConfigInputs, runtimeConfigSync } from '$lib/services/runtime-config/runtime-config-sync.svelte';
import { registerGlobalCommands } from '$lib/services/shortcuts/global-shortcuts';
import { localShortcutManager } from '$lib/services/shortcuts/local-shortcut-manager';
import { registerLocalCommands } from '$lib/services/shortcuts/local-shortcuts';
import { resetGlobalShortcutsIfDuplicated, resetLocalShortcutsIfDuplicated } from '$lib/services/shortcuts/duplicates';
import { adoptNewCaptures, followCaptureRetention } from '$lib/services/captures';
import { followDictation } from '$lib/services/delivery/dictation-delivery';
import { followRuntimeStatus } from '$lib/services/tray/follow-runtime-status';
import { notify } from '$lib/rpc/notify';
import { tray } from '$lib/rpc/tray';
import { followAlwaysOnTopPolicy } from '$lib/services/windows/always-on-top';
import { followOverlayVisibility } from '$lib/services/windows/overlay';
import { WINDOW_LABELS } from '$lib/services/windows/labels';
import {
	cleanStaleDeviceValues,
	cleanStaleSettings,
	deviceConfig,
	keepHandsFreeOff,
	markLegacyDatabaseMigrated,
	onStoreFailure,
	runLegacySettingsMigration,
	settings,
	velloria,
	type DeviceKey,
} from '$lib/stores';
import { runOnboardingCheck } from './onboarding';
import { setupCompletedAt } from '$lib/services/setup/setup-record';
import { startAccessibilityRegistration, startMicrophoneRegistration } from './permission-registrations';

export const AUDIO_READY_EVENT = 'dictation:audio-ready';

export interface StartupContext {
	windowLabel: string;
	pathname: () => string;
	goto: (path: string, options?: { replaceState?: boolean }) => Promise<void>;
}

// A failing step is logged and the next one runs.
async function step(name: string, run: () => unknown): Promise<void> {
	try {
		await run();
	} catch (error) {
		console.error(`[Startup] ${name} failed:`, error);
		diag('app', 'startup_step_failed', { step: name, error: extractErrorMessage(error) });
	}
}

// Settings read as their defaults until the workspace has loaded; what the
// start-up reads and pushes must be the stored values. The capture mirror's
// hydration is not waited for: it reads every note.
const workspaceLoaded = () => velloria.idb.whenLoaded.catch(() => {});

export function createApplicationStartup(context: StartupContext) {
	const main = context.windowLabel === WINDOW_LABELS.main;
	const stops: (() => void)[] = [];
	let destroyed = false;

	// Listeners that arrive after the layout went are removed at once.
	const keep = (stop: () => void) => (destroyed ? stop() : stops.push(stop));
	const keepListener = (subscription: Promise<UnlistenFn>, what: string) =>
		subscription.then(
			(unlisten) => keep(() => void unlisten()),
			(error: unknown) => console.error(`[Startup] could not listen for ${what}:`, error),
		);

	// When the layout is created.
	void runLegacySettingsMigration({ windowLabel: context.windowLabel, workspace: velloria, deviceConfig });
	if (main) {
		stops.push(localShortcutManager.listen());
		void analytics.logEvent({ type: 'app_started' });
	}

	async function mainSequence() {
		window.commands = commandCallbacks;
		window.goto = context.goto;
		diag('app', 'layout_mount', {
			build: buildRecord,
			userAgent: navigator.userAgent,
			pathname: context.pathname(),
			installedSetupCompletedAt: setupCompletedAt(),
		});
		await step('clean-ups', async () => {
			cleanStaleDeviceValues(deviceConfig);
			await cleanStaleSettings(velloria, settings);
		});
		diag('app', 'startup_config_snapshot', {
			selectedService: settings.get('transcription.service'),
			whisperModelPath: deviceConfig.get('transcription.whispercpp.modelPath'),
			hasWhisperModelPath: deviceConfig.get('transcription.whispercpp.modelPath') !== '',
			recordingMethod: deviceConfig.get('recording.method'),
			recordingMode: settings.get('recording.mode'),
			autoPaste: settings.get('output.transcription.cursor'),
			globalToggleShortcut: deviceConfig.get('shortcuts.global.toggleManualRecording'),
		});
		await step('local shortcuts', registerLocalCommands);
		await step('local shortcut duplicates', resetLocalShortcutsIfDuplicated);
		let diverted = false;
		await step('onboarding check', async () => {
			diverted = await runOnboardingCheck({
				windowLabel: context.windowLabel,
				pathname: context.pathname,
				goto: context.goto,
				selectedService: settings.get('transcription.service'),
				modelPath: (field: DeviceKey) => deviceConfig.get(field) as string,
			});
		});
		if (destroyed) return;
		if (diverted) {
			diag('permissions', 'global_permission_toasts_deferred_for_setup', { pathname: context.pathname() });
			return;
		}
		const registration = { pathname: context.pathname, goto: context.goto, showToasts: platform() === 'macos' };
		keep(startAccessibilityRegistration(registration));
		keep(startMicrophoneRegistration(registration));
	}

	// The runtime configuration first: the native side then says which
	// global shortcuts it holds, and the interface registers the others.
	async function pushAndRegisterShortcuts() {
		await step('legacy database flag', markLegacyDatabaseMigrated);
		// Duplicates go back to their defaults before any key is grabbed.
		await step('global shortcut duplicates', resetGlobalShortcutsIfDuplicated);
		const nativeOwners = await runtimeConfigSync.syncNowAndReloadNativeShortcuts();
		await step('global shortcuts', () => registerGlobalCommands(nativeOwners));
		const eager = await tray.setTrayState({ state: 'IDLE' });
		if (eager.error === null) diag('tray', 'eager_init_triggered');
		else diag('tray', 'eager_init_failed', { error: extractErrorMessage(eager.error) });
	}

	return {
		mount(): () => void {
			// What the stores could not do (open the workspace, write a device
			// setting) is told to the user, those from before the mount too.
			keep(onStoreFailure(({ title, description }) => void notify.error({ title, description })));
			if (main) keep(recordingPipeline.setupDictationListener());
			if (main) void workspaceLoaded().then(() => (destroyed ? undefined : mainSequence()));

			dictationRuntime.init().then(
				(unlisten) => {
					keep(() => void unlisten());
					diag('runtime', 'dictation_runtime_initialized', {
						recordingMode: settings.get('recording.mode'),
						recordingMethod: deviceConfig.get('recording.method'),
					});
				},
				(error: unknown) =>
					diag('runtime', 'dictation_runtime_init_failed', { error: extractErrorMessage(error) }),
			);

			if (main) {
				void workspaceLoaded().then(() => {
					if (destroyed) return;
					void step('runtime configuration push', pushAndRegisterShortcuts);
					keep(followRuntimeConfigInputs());
				});
				void keepListener(
					listen<{ recordingId: string; filePath: string }>(AUDIO_READY_EVENT, ({ payload }) => {
						diag('recording', 'native_audio_ready_event', { recordingId: payload.recordingId, filePath: payload.filePath });
						void actions.processNativeRecording({ recordingId: payload.recordingId, filePath: payload.filePath });
					}),
					AUDIO_READY_EVENT,
				);
				keep(
					followAlwaysOnTopPolicy({
						setting: toStore(() => settings.get('ui.alwaysOnTop')),
						status: toStore(() => dictationRuntime.snapshot.status),
					}),
				);
				// The overlay follows the dictation on every page, also while
				// this window is hidden.
				keep(
					followOverlayVisibility({
						status: toStore(() => dictationRuntime.snapshot.status),
						completed: PIPELINE_EVENTS.COMPLETE,
					}),
				);
				keep(followRuntimeStatus(toStore(() => dictationRuntime.snapshot.status)));
				// Each native dictation finished the way the settings ask.
				keep(followDictation());
			}
			keep(keepHandsFreeOff(velloria.kv, settings));
			// Retention runs in main only (it does nothing elsewhere): the
			// overlay may not delete files.
			keep(followCaptureRetention());
			// Each completed dictation left a capture that the table must hold.
			if (main) {
				const adopt = () => void adoptNewCaptures();
				window.addEventListener(PIPELINE_EVENTS.COMPLETE, adopt);
				keep(() => window.removeEventListener(PIPELINE_EVENTS.COMPLETE, adopt));
			}

			return () => {
				destroyed = true;
				for (const stop of stops.splice(0).reverse()) stop();
			};
		},
	};
}
