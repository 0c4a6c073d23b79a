// The Accessibility and microphone permissions as the shell reports them;
// each answer is whether the permission is granted.
import { defineErrors, fromCause, tryAsync, type Err } from '$lib/native';
import { macosPermissions } from '$lib/native/plugins';

export const PermissionsServiceErr = defineErrors({
	CheckAccessibilityFailed: fromCause('Failed to check accessibility permissions: {}'),
	RequestAccessibilityFailed: fromCause('Failed to request accessibility permissions: {}'),
	CheckMicrophoneFailed: fromCause('Failed to check microphone permissions: {}'),
	RequestMicrophoneFailed: fromCause('Failed to request microphone permissions: {}'),
});

const granted =
	<E>(ask: () => Promise<boolean>, failed: (args: { cause: unknown }) => Err<E>) =>
	() =>
		tryAsync({ try: ask, catch: (cause) => failed({ cause }) });

export const permissions = {
	accessibility: {
		check: granted(macosPermissions.checkAccessibilityPermission, PermissionsServiceErr.CheckAccessibilityFailed),
		// No screen asks this: the native repair raises the system prompt.
		request: granted(macosPermissions.requestAccessibilityPermission, PermissionsServiceErr.RequestAccessibilityFailed),
	},
	microphone: {
		check: granted(macosPermissions.checkMicrophonePermission, PermissionsServiceErr.CheckMicrophoneFailed),
		request: granted(macosPermissions.requestMicrophonePermission, PermissionsServiceErr.RequestMicrophoneFailed),
	},
};
