// The diagnostics catalogue, event by event: each event is written by the
// code that owns it, in a scenario run against the fake bridge, with
// exactly the catalogue's detail keys and at its level.
import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { writable } from 'svelte/store';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { desktopServices } from '$lib/services';
import { SetupChecklist } from '$lib/services/setup/setup-checklist.svelte';
import { markSetupCompleted } from '$lib/services/setup/setup-record';
import { runOnboardingCheck } from '$lib/services/startup/onboarding';
import { createApplicationStartup } from '$lib/services/startup/app-startup';
import {
	POLL_ESCALATION_MS,
	POLL_INTERVAL_MS,
	startAccessibilityRegistration,
	startMicrophoneRegistration,
} from '$lib/services/startup/permission-registrations';
import { toast } from '$lib/services/toast';
import { followRuntimeStatus } from '$lib/services/tray/follow-runtime-status';
import { createTrayIconService } from '$lib/services/tray/tray-service';
import { deviceConfig, settings } from '$lib/stores';
import type { FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeDesktop, LISTENER_NOT_READY, LISTENER_READY } from '$lib/testing/fake-desktop';
import { fakeDisk, WHISPER_DIR, whisperModel } from '$lib/testing/fake-model-disk';
import SetupPage from '../../../routes/(app)/setup/+page.svelte';
import { DIAGNOSTIC_CATALOGUE } from './diagnostic-catalogue';
import type { DiagnosticEvent } from './diag';

const notify = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), info: vi.fn(), warning: vi.fn() }));
vi.mock('$lib/rpc/notify', () => ({ notify }));
vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

// The catalogue as the diagnostics log is read: area, event, detail keys
// (a trailing "…" where the caller may add its own), level, and the
// scenario below that writes it.
const CATALOGUE: [area: string, event: string, keys: string, level: string, scenario: string][] = [
	['app', 'layout_mount', 'build userAgent pathname installedSetupCompletedAt', 'info', 'start-up'],
	['app', 'startup_config_snapshot', 'selectedService whisperModelPath hasWhisperModelPath recordingMethod recordingMode autoPaste globalToggleShortcut', 'info', 'start-up'],
	['app', 'startup_step_failed', 'step error', 'error', 'start-up, first launch, failing'],
	['runtime', 'dictation_runtime_initialized', 'recordingMode recordingMethod', 'info', 'start-up'],
	['runtime', 'dictation_runtime_init_failed', 'error', 'error', 'start-up, first launch, failing'],
	['recording', 'native_audio_ready_event', 'recordingId filePath', 'info', 'start-up'],
	['fn-listener', 'readiness_check_ready', 'readiness', 'info', 'accessibility polling'],
	['fn-listener', 'readiness_check_not_ready', 'readiness', 'warn', 'accessibility polling'],
	['fn-listener', 'readiness_check_failed', 'error', 'error', 'accessibility polling'],
	['setup', 'onboarding_not_required', 'pathname selectedServiceId serviceName', 'info', 'start-up'],
	['setup', 'onboarding_missing_model_configuration', 'pathname canShowSetupAssistant alreadyInSetup selectedServiceId serviceName', 'info', 'start-up, first launch, failing'],
	['setup', 'onboarding_missing_service', 'pathname canShowSetupAssistant alreadyInSetup selectedServiceId', 'info', 'onboarding without an engine'],
	['setup', 'onboarding_result', 'isSetupAssistantRequired pathname', 'info', 'start-up'],
	['setup', 'setup_page_mounted', 'initialService initialModelPath setupCompletedAt', 'info', 'set-up screen'],
	['setup', 'preflight_started', 'accessibilityStatus microphoneStatus modelReady modelPath activeModelId', 'info', 'set-up screen'],
	['setup', 'preflight_completed', 'passed accessibilityStatus microphoneStatus modelValidation fnReadiness', 'info', 'set-up screen'],
	['setup', 'preflight_failed', 'error', 'error', 'set-up screen, failing'],
	['setup', 'finish_blocked_by_checklist', 'accessibilityStatus microphoneStatus modelReady modelPath activeModelId', 'info', 'set-up screen, failing'],
	['setup', 'finish_completed', 'modelPath activeModelId', 'info', 'set-up screen'],
	['model', 'setup_model_state_changed', 'modelPath modelReady activeModelId activeModelName', 'info', 'set-up page'],
	['permissions', 'translocation_check_completed', 'isTranslocated source', 'info', 'start-up'],
	['permissions', 'translocation_check_failed', 'error', 'error', 'accessibility failures'],
	['permissions', 'accessibility_initial_check_completed', 'isAccessibilityGranted hasError', 'info', 'start-up'],
	['permissions', 'accessibility_initial_check_failed', 'error', 'error', 'accessibility failures'],
	['permissions', 'accessibility_registration_started', '', 'info', 'start-up'],
	['permissions', 'accessibility_repair_completed', 'repairResult', 'info', 'start-up'],
	['permissions', 'accessibility_repair_failed', 'error', 'error', 'accessibility failures'],
	['permissions', 'accessibility_relaunch_required', 'repairResult', 'info', 'accessibility restart'],
	['permissions', 'accessibility_relaunch_requested', '', 'info', 'accessibility restart'],
	['permissions', 'accessibility_recovery_toast_shown', 'description', 'info', 'start-up'],
	['permissions', 'accessibility_recovery_toast_suppressed_for_setup', '', 'info', 'accessibility during set-up'],
	['permissions', 'accessibility_restart_toast_shown', '', 'info', 'accessibility restart'],
	['permissions', 'accessibility_restart_toast_suppressed_for_setup', '', 'info', 'accessibility during set-up'],
	['permissions', 'accessibility_poll_escalation_toast_shown', '', 'info', 'accessibility polling'],
	['permissions', 'microphone_initial_check_completed', 'isMicrophoneGranted hasError', 'info', 'start-up'],
	['permissions', 'microphone_initial_check_failed', 'error', 'error', 'microphone'],
	['permissions', 'microphone_toast_shown', '', 'info', 'start-up'],
	['permissions', 'microphone_toast_suppressed_for_setup', '', 'info', 'microphone'],
	['permissions', 'microphone_toast_suppressed_for_setup_after_check', '', 'info', 'microphone'],
	['permissions', 'global_permission_toasts_deferred_for_setup', 'pathname', 'info', 'start-up, first launch, failing'],
	['permissions', 'setup_accessibility_status_changed', 'previousStatus nextStatus …', 'info', 'set-up screen'],
	['permissions', 'setup_microphone_status_changed', 'previousStatus nextStatus …', 'info', 'set-up screen'],
	['permissions', 'open_privacy_pane_requested', 'pane source', 'info', 'set-up screen'],
	['permissions', 'open_privacy_pane_completed', 'pane source', 'info', 'set-up screen'],
	['permissions', 'setup_accessibility_prepare_started', 'prompt', 'info', 'set-up screen'],
	['permissions', 'setup_translocation_check_completed', 'isTranslocated prompt', 'info', 'set-up screen'],
	['permissions', 'setup_accessibility_repair_completed', 'prompt repairResult', 'info', 'set-up screen'],
	['permissions', 'setup_accessibility_relaunch_requested', '', 'info', 'set-up screen'],
	['permissions', 'setup_accessibility_check_failed', 'error', 'error', 'set-up screen, failing'],
	['permissions', 'setup_initial_accessibility_prepare_failed', 'error', 'error', 'set-up screen, failing'],
	['permissions', 'setup_microphone_check_failed', 'error', 'error', 'set-up screen, failing'],
	['permissions', 'setup_microphone_request_started', '', 'info', 'set-up screen'],
	['permissions', 'setup_microphone_request_completed', 'microphoneStatus', 'info', 'set-up screen'],
	['permissions', 'setup_microphone_request_failed', 'error', 'error', 'set-up screen, failing'],
	['permissions', 'setup_accessibility_open_settings_started', '', 'info', 'set-up screen'],
	['permissions', 'setup_accessibility_open_settings_failed', 'error', 'error', 'set-up screen, failing'],
	['tray', 'init_started', 'trayId', 'info', 'start-up'],
	['tray', 'existing_tray_reused', 'trayId', 'info', 'start-up'],
	['tray', 'init_completed_from_config', 'trayId iconPath attachedClickHandler', 'info', 'start-up'],
	['tray', 'config_tray_not_found_creating_new', 'trayId', 'info', 'a tray of its own'],
	['tray', 'idle_icon_resolved_for_init', 'trayId iconPath iconResource', 'info', 'a tray of its own'],
	['tray', 'init_completed', 'trayId iconPath', 'info', 'a tray of its own'],
	['tray', 'click_action_attached', 'source', 'info', 'a tray of its own'],
	['tray', 'click_action_unavailable', 'source fallback', 'info', 'start-up'],
	['tray', 'set_state_started', 'state iconResource', 'info', 'start-up'],
	['tray', 'icon_resolved', 'state iconPath', 'info', 'start-up'],
	['tray', 'set_state_completed', 'state label', 'info', 'start-up'],
	['tray', 'set_state_failed', 'state iconResource error', 'error', 'start-up, first launch, failing'],
	['tray', 'eager_init_triggered', '', 'info', 'start-up'],
	['tray', 'eager_init_failed', 'error', 'error', 'start-up, first launch, failing'],
	['tray', 'context_synced', 'shortcut model autoPaste modelPath', 'info', 'start-up'],
	['tray', 'context_sync_failed', 'error', 'error', 'a tray context that fails'],
	['tray', 'desktop_rpc_set_state_failed', 'state reason errorTitle errorDescription', 'error', 'start-up, first launch, failing'],
];

let bridge: FakeBridge;
const settle = (ms = 50) => new Promise((resolve) => setTimeout(resolve, ms));
const NOT_TRUSTED = { trusted: false, didReset: false, needsUserApproval: false, relaunchRequired: false };

function desktop(platform = 'macos') {
	bridge = installFakeDesktop({ platform }).bridge;
	bridge.handle('plugin:path|resolve_directory', ({ path }: Record<string, unknown>) => `/res/${path}`);
	bridge.handle('plugin:tray|get_by_id', 7);
	bridge.handle('plugin:tray|new', [3, 'tovra-tray']);
	bridge.handle('plugin:menu|new', [12, '12']);
	for (const command of ['set_menu', 'set_icon', 'set_tooltip', 'set_show_menu_on_left_click'])
		bridge.handle(`plugin:tray|${command}`, null);
	for (const command of ['show', 'set_focus', 'set_min_size', 'set_size']) bridge.handle(`plugin:window|${command}`, null);
	bridge.handle('plugin:process|restart', null);
	bridge.handle('open_mac_privacy_pane', true);
	bridge.handle('plugin:macos-permissions|request_microphone_permission', true);
}

function configured() {
	localStorage.clear();
	deviceConfig.refresh();
	settings.set('transcription.service', 'parakeet');
	deviceConfig.set('transcription.parakeet.modelPath', '/models/parakeet');
	markSetupCompleted();
}

function startup(path = '/') {
	return createApplicationStartup({ windowLabel: 'main', pathname: () => path, goto: vi.fn(async () => {}) }).mount();
}

// Runs the registration with toasts until `until` holds, then stops it.
async function registration(start: typeof startAccessibilityRegistration, path: () => string, until: () => boolean) {
	const stop = start({ pathname: path, goto: vi.fn(async () => {}), showToasts: true });
	await vi.waitFor(() => expect(until()).toBe(true));
	stop();
}

const written = (event: string) => () =>
	bridge.callsOf('log_local_analytics_event').some((args) => (args.event as DiagnosticEvent).event === event);

const SCENARIOS: Record<string, () => Promise<void>> = {
	async 'start-up'() {
		configured();
		desktop();
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.handle('repair_accessibility_permissions_if_needed', NOT_TRUSTED);
		bridge.handle('get_fn_key_listener_readiness', LISTENER_NOT_READY);
		bridge.handle('plugin:macos-permissions|check_microphone_permission', false);
		const stop = startup();
		await vi.waitFor(() => expect(written('microphone_toast_shown')()).toBe(true));
		await vi.waitFor(() => expect(written('eager_init_triggered')()).toBe(true));
		bridge.fire('dictation:audio-ready', { recordingId: 'native-1', filePath: '/data/recordings/native-1.wav' });
		await settle();
		stop();
	},
	async 'start-up, first launch, failing'() {
		configured();
		deviceConfig.set('transcription.parakeet.modelPath', '');
		desktop();
		const listen = bridge.listen.bind(bridge);
		bridge.listen = (event, handler) =>
			event === 'dictation:state-changed' ? Promise.reject('the event channel is closed') : listen(event, handler);
		bridge.reject('plugin:path|resolve_directory', 'no resource folder');
		const setItem = localStorage.setItem.bind(localStorage);
		const refused = vi.spyOn(localStorage, 'setItem').mockImplementation((key: string, value: string) => {
			if (key === 'velloria:db-migration') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
			setItem(key, value);
		});
		const stop = startup();
		await vi.waitFor(() => expect(written('eager_init_failed')()).toBe(true));
		await vi.waitFor(() => expect(written('desktop_rpc_set_state_failed')()).toBe(true));
		stop();
		refused.mockRestore();
	},
	async 'onboarding without an engine'() {
		desktop();
		await runOnboardingCheck({
			windowLabel: 'main',
			pathname: () => '/settings',
			goto: vi.fn(async () => {}),
			selectedService: 'openai',
			modelPath: () => '',
		});
	},
	async 'accessibility restart'() {
		desktop();
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.handle('repair_accessibility_permissions_if_needed', { ...NOT_TRUSTED, relaunchRequired: true });
		const show = vi.spyOn(toast, 'show');
		await registration(startAccessibilityRegistration, () => '/', written('accessibility_restart_toast_shown'));
		const restart = show.mock.calls.map(([entry]) => entry.action).find((action) => action?.type === 'button');
		if (restart?.type === 'button') await restart.onClick();
		show.mockRestore();
	},
	async 'accessibility during set-up'() {
		desktop();
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.handle('repair_accessibility_permissions_if_needed', { ...NOT_TRUSTED, relaunchRequired: true });
		await registration(startAccessibilityRegistration, () => '/setup', written('accessibility_restart_toast_suppressed_for_setup'));
		bridge.handle('repair_accessibility_permissions_if_needed', NOT_TRUSTED);
		await registration(startAccessibilityRegistration, () => '/setup', written('accessibility_recovery_toast_suppressed_for_setup'));
	},
	async 'accessibility failures'() {
		desktop();
		bridge.reject('check_app_translocation', 'not a bundle');
		bridge.reject('plugin:macos-permissions|check_accessibility_permission', 'no display');
		await registration(startAccessibilityRegistration, () => '/', written('accessibility_initial_check_failed'));
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.reject('repair_accessibility_permissions_if_needed', 'Failed to read recovery state');
		await registration(startAccessibilityRegistration, () => '/', written('accessibility_repair_failed'));
	},
	async 'accessibility polling'() {
		desktop();
		vi.useFakeTimers();
		bridge.handle('plugin:macos-permissions|check_accessibility_permission', false);
		bridge.handle('repair_accessibility_permissions_if_needed', NOT_TRUSTED);
		bridge.handle('get_fn_key_listener_readiness', LISTENER_NOT_READY);
		const stop = startAccessibilityRegistration({ pathname: () => '/', goto: vi.fn(async () => {}), showToasts: true });
		await vi.advanceTimersByTimeAsync(POLL_ESCALATION_MS + POLL_INTERVAL_MS);
		bridge.reject('get_fn_key_listener_readiness', 'Failed to lock listener: poisoned');
		await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
		bridge.handle('get_fn_key_listener_readiness', LISTENER_READY);
		await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
		stop();
		vi.useRealTimers();
	},
	async microphone() {
		desktop();
		await registration(startMicrophoneRegistration, () => '/setup', written('microphone_toast_suppressed_for_setup'));
		bridge.reject('plugin:macos-permissions|check_microphone_permission', 'no audio service');
		await registration(startMicrophoneRegistration, () => '/', written('microphone_initial_check_failed'));
		bridge.handle('plugin:macos-permissions|check_microphone_permission', false);
		let path = '/';
		await registration(startMicrophoneRegistration, () => {
			const now = path;
			path = '/setup';
			return now;
		}, written('microphone_toast_suppressed_for_setup_after_check'));
	},
	async 'a tray of its own'() {
		desktop();
		bridge.handle('plugin:tray|get_by_id', null);
		await createTrayIconService().setTrayState('IDLE');
	},
	async 'a tray context that fails'() {
		desktop();
		vi.spyOn(desktopServices.tray, 'updateContext').mockImplementationOnce(() => {
			throw new Error('the menu is gone');
		});
		const stop = followRuntimeStatus(writable('Idle'), async () => ({ data: undefined, error: null }));
		stop();
	},
	async 'set-up screen'() {
		desktop();
		const disk = fakeDisk(bridge);
		const tiny = whisperModel('tiny.en');
		settings.set('transcription.service', 'whispercpp');
		deviceConfig.set('transcription.whispercpp.modelPath', `${WHISPER_DIR}/${tiny.file.filename}`);
		disk.put(`${WHISPER_DIR}/${tiny.file.filename}`, tiny.sizeBytes);
		bridge.handle('repair_accessibility_permissions_if_needed', { ...NOT_TRUSTED, trusted: true, recoveryState: 'trusted', buildSignature: 'b' });
		let microphone = false;
		bridge.handle('plugin:macos-permissions|check_microphone_permission', () => microphone);
		bridge.handle('plugin:macos-permissions|request_microphone_permission', () => (microphone = true));
		const checklist = new SetupChecklist(vi.fn());
		const stop = checklist.mount();
		await vi.waitFor(() => expect(checklist.microphoneStatus).toBe('needed'));
		await checklist.openAccessibilitySettings();
		await checklist.allowMicrophone();
		await checklist.finish();
		await checklist.restart();
		stop();
	},
	async 'set-up screen, failing'() {
		desktop();
		settings.set('transcription.service', 'whispercpp');
		deviceConfig.set('transcription.whispercpp.modelPath', '');
		bridge.reject('repair_accessibility_permissions_if_needed', 'Failed to read recovery state');
		bridge.reject('plugin:macos-permissions|check_accessibility_permission', 'no display');
		bridge.reject('plugin:macos-permissions|check_microphone_permission', 'no audio service');
		bridge.reject('plugin:macos-permissions|request_microphone_permission', 'no audio service');
		const checklist = new SetupChecklist(vi.fn());
		const stop = checklist.mount();
		await vi.waitFor(() => expect(written('setup_microphone_check_failed')()).toBe(true));
		await checklist.openAccessibilitySettings();
		await checklist.allowMicrophone();
		await checklist.finish();
		bridge.reject('get_fn_key_listener_readiness', 'Failed to lock listener: poisoned');
		await checklist.preflight();
		stop();
	},
	async 'set-up page'() {
		desktop();
		fakeDisk(bridge);
		render(SetupPage);
		flushSync();
		await settle();
		cleanup();
	},
};

const records = new Map<string, DiagnosticEvent[]>();

async function recordsOf(scenario: string): Promise<DiagnosticEvent[]> {
	if (!records.has(scenario)) {
		await SCENARIOS[scenario]();
		await settle();
		records.set(
			scenario,
			bridge
				.callsOf('log_local_analytics_event')
				.map((args) => args.event as DiagnosticEvent)
				.filter((event) => event.type === 'diagnostic'),
		);
	}
	return records.get(scenario)!;
}

beforeAll(() => {
	for (const level of ['info', 'warn', 'error', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterAll(() => vi.restoreAllMocks());

describe('the diagnostics catalogue', () => {
	it.each(CATALOGUE)('%s/%s has the keys [%s] at level %s', async (area, event, keys, level, scenario) => {
		const record = (await recordsOf(scenario)).find((written) => written.area === area && written.event === event);
		expect(record, `${area}/${event} in the scenario "${scenario}"`).toBeDefined();
		expect(record!.level).toBe(level);
		const expected = keys.split(' ').filter((key) => key !== '' && key !== '…').sort();
		const actual = Object.keys((record!.details ?? {}) as object).sort();
		if (keys.endsWith('…')) expect(actual).toEqual(expect.arrayContaining(expected));
		else expect(actual).toEqual(expected);
	});

	it('is the catalogue the code writes by, and the scenarios write no other event', async () => {
		const code = Object.entries(DIAGNOSTIC_CATALOGUE).flatMap(([area, events]) =>
			Object.entries(events).map(([event, entry]) => [
				area,
				event,
				[...entry.keys, ...('moreKeys' in entry ? ['…'] : [])].join(' '),
				'level' in entry ? entry.level : 'info',
			]),
		);
		const byName = (a: string[], b: string[]) => `${a[0]}/${a[1]}`.localeCompare(`${b[0]}/${b[1]}`);
		expect(code.sort(byName)).toEqual(CATALOGUE.map(([area, event, keys, level]) => [area, event, keys, level]).sort(byName));
		const known = new Set(CATALOGUE.map(([area, event]) => `${area}/${event}`));
		for (const scenario of Object.keys(SCENARIOS))
			for (const record of await recordsOf(scenario)) expect(known).toContain(`${record.area}/${record.event}`);
	});
});
