// The one object through which screens and shortcuts reach the interface's
// operations, and its desktop-only companion.
import { analytics } from '$lib/services/analytics/analytics';
import { autostart } from './autostart';
import { ffmpeg } from './ffmpeg';
import { notify } from './notify';
import { text } from './text';

// Still to join as their parts are built: actions, recorder,
// localShortcuts.
export const rpc = {
	analytics,
	text,
	notify,
};

// Still to join: tray, globalShortcuts.
export const desktopRpc = {
	autostart,
	ffmpeg,
};
