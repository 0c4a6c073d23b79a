// The native side of a desktop whose dictation key can start: what the
// application layout's start-up calls, each answering the usual way. Tests
// replace the answers they are about.
import { installFakeBridge, type FakeBridge } from './fake-bridge';
import { installFakeGlobalShortcutPlugin } from './fake-global-shortcut-plugin';

export const LISTENER_READY = {
	accessibilityTrusted: true,
	listenerInitializing: false,
	listenerRunning: true,
	listenerReady: true,
	initialized: true,
	message: null,
};
export const LISTENER_NOT_READY = {
	...LISTENER_READY,
	listenerRunning: false,
	listenerReady: false,
	initialized: false,
	message: 'starting',
};

export function installFakeDesktop(options: { label?: string; platform?: string } = {}) {
	const bridge: FakeBridge = installFakeBridge(options);
	const shortcuts = installFakeGlobalShortcutPlugin(bridge);
	bridge.handle('log_local_analytics_event', null);
	bridge.handle('get_dictation_runtime_state', { status: 'Idle', message: null, updatedAtMs: 1 });
	bridge.handle('set_dictation_runtime_state', ({ status, message }: Record<string, unknown>) => ({
		status,
		message,
		updatedAtMs: 2,
	}));
	bridge.handle('write_runtime_config', null);
	bridge.handle('reload_native_global_shortcuts', {
		registered: [{ commandId: 'toggleManualRecording', accelerator: 'Control+Shift+F8' }],
		failed: [],
	});
	bridge.handle('check_app_translocation', false);
	bridge.handle('plugin:macos-permissions|check_accessibility_permission', true);
	bridge.handle('plugin:macos-permissions|check_microphone_permission', true);
	bridge.handle('get_fn_key_listener_readiness', LISTENER_READY);
	bridge.handle('repair_accessibility_permissions_if_needed', {
		trusted: false,
		didReset: false,
		needsUserApproval: true,
		relaunchRequired: false,
	});
	bridge.handle('plugin:window|set_always_on_top', null);
	return { bridge, shortcuts };
}
