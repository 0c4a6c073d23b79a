// Where each command's shortcuts are stored, and what they are by default.
import type { CommandId } from '$lib/commands';
import { commandOrControl } from './accelerator';

export const localShortcutKey = (id: CommandId) => `shortcut.${id}` as const;
export const globalShortcutKey = (id: CommandId) => `shortcuts.global.${id}` as const;

export const DEFAULT_LOCAL_SHORTCUTS: Readonly<Record<CommandId, string | null>> = {
	pushToTalk: 'p',
	toggleManualRecording: null,
	startManualRecording: null,
	stopManualRecording: null,
	cancelManualRecording: 'c',
};

export function defaultGlobalShortcuts(): Record<CommandId, string | null> {
	return {
		pushToTalk: null,
		toggleManualRecording: `${commandOrControl()}+Shift+F8`,
		startManualRecording: null,
		stopManualRecording: null,
		cancelManualRecording: null,
	};
}
