// The shell's permission queries; each answers whether it is granted.
import { pluginQuery } from './plugin-command';

const ask = (command: string) => () => pluginQuery<boolean>('macos-permissions', command);

export const checkAccessibilityPermission = ask('check_accessibility_permission');
export const requestAccessibilityPermission = ask('request_accessibility_permission');
export const checkMicrophonePermission = ask('check_microphone_permission');
export const requestMicrophonePermission = ask('request_microphone_permission');
