// The set-up screens' texts that differ by platform: macOS has System
// Settings panes and the Fn key; Linux has the X server and Right Ctrl.
export interface SetupTexts {
	accessibilityFallbackHint: string;
	relaunchHint: string;
	resetHint: string;
	enableHint: string;
	openedPaneHint: string;
	accessibilityNotReady: string;
	microphoneNotReady: string;
	listenerNotReady: string;
}

const mac: SetupTexts = {
	accessibilityFallbackHint: 'Open System Settings > Privacy & Security > Accessibility, then enable Tovra.',
	relaunchHint:
		'Tovra was updated or reinstalled while it was running. macOS ties Accessibility permission to the exact app on disk, so restart Tovra before enabling the Fn key.',
	resetHint: 'Tovra refreshed its macOS Accessibility entry. Enable Tovra in System Settings to continue.',
	enableHint: 'Enable Tovra in System Settings > Privacy & Security > Accessibility to continue.',
	openedPaneHint: 'In System Settings, open Privacy & Security > Accessibility and enable Tovra.',
	accessibilityNotReady: 'Enable Accessibility in System Settings before starting.',
	microphoneNotReady: 'Allow Microphone access before starting.',
	listenerNotReady: 'Tovra is not receiving the Fn key yet. Reopen Accessibility and make sure Tovra is enabled.',
};

const linuxKeyboardHint =
	'Tovra could not use the X server for keys and typing (it needs XInput2 and XTest). Run Tovra in an X11 session with DISPLAY set, then check again.';

const linux: SetupTexts = {
	accessibilityFallbackHint: linuxKeyboardHint,
	relaunchHint: 'Tovra was updated or reinstalled while it was running. Restart Tovra before using the dictation key.',
	resetHint: linuxKeyboardHint,
	enableHint: linuxKeyboardHint,
	openedPaneHint: linuxKeyboardHint,
	accessibilityNotReady: 'Tovra cannot use the X server for keys and typing yet. Check keyboard access before starting.',
	microphoneNotReady: 'No input device found. Connect a microphone before starting.',
	listenerNotReady: 'Tovra is not receiving the Right Ctrl key yet. Check keyboard access again.',
};

export const setupTexts = (platformName: string): SetupTexts => (platformName === 'macos' ? mac : linux);
