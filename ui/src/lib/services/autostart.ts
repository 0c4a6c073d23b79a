// Start at login.
import { defineErrors, fromCause, tryAsync } from '$lib/native';
import { autostart as plugin } from '$lib/native/plugins';

export const AutostartServiceErr = defineErrors({
	CheckFailed: fromCause('Failed to check autostart status: {}'),
	EnableFailed: fromCause('Failed to enable autostart: {}'),
	DisableFailed: fromCause('Failed to disable autostart: {}'),
});

export const autostart = {
	isEnabled: () => tryAsync({ try: plugin.isEnabled, catch: (cause) => AutostartServiceErr.CheckFailed({ cause }) }),
	enable: () => tryAsync({ try: plugin.enable, catch: (cause) => AutostartServiceErr.EnableFailed({ cause }) }),
	disable: () => tryAsync({ try: plugin.disable, catch: (cause) => AutostartServiceErr.DisableFailed({ cause }) }),
};
