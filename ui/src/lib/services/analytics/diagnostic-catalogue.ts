// Every diagnostic event the interface writes, by area: the keys of its
// details and its level (info unless given). The diagnostics log is what a
// person sends when something goes wrong, so `diag` accepts these events
// only, with these keys, and takes the level from here.
type DiagLevel = 'info' | 'warn' | 'error';

interface CatalogueEntry {
	keys: readonly string[];
	level?: DiagLevel;
	// The caller may add keys of its own after these.
	moreKeys?: true;
}

const none = { keys: [] } as const;
const failed = { keys: ['error'], level: 'error' } as const;
const checklist = { keys: ['accessibilityStatus', 'microphoneStatus', 'modelReady', 'modelPath', 'activeModelId'] } as const;
const statusChange = { keys: ['previousStatus', 'nextStatus'], moreKeys: true } as const;
const privacyPane = { keys: ['pane', 'source'] } as const;

export const DIAGNOSTIC_CATALOGUE = {
	app: {
		layout_mount: { keys: ['build', 'userAgent', 'pathname', 'installedSetupCompletedAt'] },
		startup_config_snapshot: {
			keys: [
				'selectedService',
				'whisperModelPath',
				'hasWhisperModelPath',
				'recordingMethod',
				'recordingMode',
				'autoPaste',
				'globalToggleShortcut',
			],
		},
		// A start-up step's own failure, caught so that the next step runs.
		startup_step_failed: { keys: ['step', 'error'], level: 'error' },
	},
	runtime: {
		dictation_runtime_initialized: { keys: ['recordingMode', 'recordingMethod'] },
		dictation_runtime_init_failed: failed,
	},
	recording: {
		native_audio_ready_event: { keys: ['recordingId', 'filePath'] },
	},
	'fn-listener': {
		readiness_check_ready: { keys: ['readiness'] },
		readiness_check_not_ready: { keys: ['readiness'], level: 'warn' },
		readiness_check_failed: failed,
	},
	setup: {
		onboarding_not_required: { keys: ['pathname', 'selectedServiceId', 'serviceName'] },
		onboarding_missing_model_configuration: {
			keys: ['pathname', 'canShowSetupAssistant', 'alreadyInSetup', 'selectedServiceId', 'serviceName'],
		},
		onboarding_missing_service: { keys: ['pathname', 'canShowSetupAssistant', 'alreadyInSetup', 'selectedServiceId'] },
		onboarding_result: { keys: ['isSetupAssistantRequired', 'pathname'] },
		setup_page_mounted: { keys: ['initialService', 'initialModelPath', 'setupCompletedAt'] },
		preflight_started: checklist,
		preflight_completed: {
			keys: ['passed', 'accessibilityStatus', 'microphoneStatus', 'modelValidation', 'fnReadiness'],
		},
		preflight_failed: failed,
		finish_blocked_by_checklist: checklist,
		finish_completed: { keys: ['modelPath', 'activeModelId'] },
	},
	model: {
		setup_model_state_changed: { keys: ['modelPath', 'modelReady', 'activeModelId', 'activeModelName'] },
	},
	permissions: {
		translocation_check_completed: { keys: ['isTranslocated', 'source'] },
		// The installation-location check failing at start-up.
		translocation_check_failed: failed,
		accessibility_initial_check_completed: { keys: ['isAccessibilityGranted', 'hasError'] },
		accessibility_initial_check_failed: failed,
		accessibility_registration_started: none,
		accessibility_repair_completed: { keys: ['repairResult'] },
		accessibility_repair_failed: failed,
		accessibility_relaunch_required: { keys: ['repairResult'] },
		accessibility_relaunch_requested: none,
		accessibility_recovery_toast_shown: { keys: ['description'] },
		accessibility_recovery_toast_suppressed_for_setup: none,
		accessibility_restart_toast_shown: none,
		accessibility_restart_toast_suppressed_for_setup: none,
		accessibility_poll_escalation_toast_shown: none,
		microphone_initial_check_completed: { keys: ['isMicrophoneGranted', 'hasError'] },
		microphone_initial_check_failed: failed,
		microphone_toast_shown: none,
		microphone_toast_suppressed_for_setup: none,
		microphone_toast_suppressed_for_setup_after_check: none,
		global_permission_toasts_deferred_for_setup: { keys: ['pathname'] },
		setup_accessibility_status_changed: statusChange,
		setup_microphone_status_changed: statusChange,
		open_privacy_pane_requested: privacyPane,
		open_privacy_pane_completed: privacyPane,
		setup_accessibility_prepare_started: { keys: ['prompt'] },
		setup_translocation_check_completed: { keys: ['isTranslocated', 'prompt'] },
		setup_accessibility_repair_completed: { keys: ['prompt', 'repairResult'] },
		setup_accessibility_relaunch_requested: none,
		setup_accessibility_check_failed: failed,
		setup_initial_accessibility_prepare_failed: failed,
		setup_microphone_check_failed: failed,
		setup_microphone_request_started: none,
		setup_microphone_request_completed: { keys: ['microphoneStatus'] },
		setup_microphone_request_failed: failed,
		setup_accessibility_open_settings_started: none,
		setup_accessibility_open_settings_failed: failed,
	},
	tray: {
		init_started: { keys: ['trayId'] },
		existing_tray_reused: { keys: ['trayId'] },
		init_completed_from_config: { keys: ['trayId', 'iconPath', 'attachedClickHandler'] },
		config_tray_not_found_creating_new: { keys: ['trayId'] },
		idle_icon_resolved_for_init: { keys: ['trayId', 'iconPath', 'iconResource'] },
		init_completed: { keys: ['trayId', 'iconPath'] },
		click_action_attached: { keys: ['source'] },
		click_action_unavailable: { keys: ['source', 'fallback'] },
		set_state_started: { keys: ['state', 'iconResource'] },
		icon_resolved: { keys: ['state', 'iconPath'] },
		set_state_completed: { keys: ['state', 'label'] },
		set_state_failed: { keys: ['state', 'iconResource', 'error'], level: 'error' },
		eager_init_triggered: none,
		eager_init_failed: failed,
		context_synced: { keys: ['shortcut', 'model', 'autoPaste', 'modelPath'] },
		context_sync_failed: failed,
		desktop_rpc_set_state_failed: { keys: ['state', 'reason', 'errorTitle', 'errorDescription'], level: 'error' },
	},
} as const satisfies Record<string, Record<string, CatalogueEntry>>;

type Catalogue = typeof DIAGNOSTIC_CATALOGUE;

export type DiagArea = keyof Catalogue;
export type DiagEventName<A extends DiagArea> = keyof Catalogue[A] & string;

type Entry<A extends DiagArea, E extends DiagEventName<A>> = Catalogue[A][E];
type KeysOf<A extends DiagArea, E extends DiagEventName<A>> =
	Entry<A, E> extends { keys: readonly (infer K)[] } ? K & string : never;

export type DiagDetails<A extends DiagArea, E extends DiagEventName<A>> = { [K in KeysOf<A, E>]: unknown } & (Entry<
	A,
	E
> extends { moreKeys: true }
	? Record<string, unknown>
	: unknown);

// The details argument: required where the event has keys, absent where it
// has none.
export type DiagDetailsArgument<A extends DiagArea, E extends DiagEventName<A>> = [KeysOf<A, E>] extends [never]
	? []
	: [details: DiagDetails<A, E>];

export function catalogueLevel(area: string, event: string): DiagLevel {
	const entry = (DIAGNOSTIC_CATALOGUE as Record<string, Record<string, CatalogueEntry>>)[area]?.[event];
	return entry?.level ?? 'info';
}
