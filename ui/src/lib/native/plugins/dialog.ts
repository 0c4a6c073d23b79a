// The shell's open dialog, modal to the calling window. Every path picked
// becomes readable for the file-system plug-in.
import { pluginQuery } from './plugin-command';

export interface OpenDialogOptions {
	title?: string;
	defaultPath?: string;
	directory?: boolean;
	filters?: { name: string; extensions: string[] }[];
}

// The chosen path, or null when the dialog was cancelled.
export const open = (options: OpenDialogOptions = {}) =>
	pluginQuery<string | null>('dialog', 'open', { options: { ...options, multiple: false } });
