// The one object through which screens and shortcuts reach the interface's
// operations, and its desktop-only companion.
import { autostart } from './autostart';
import { ffmpeg } from './ffmpeg';
import { notify } from './notify';
import { text } from './text';

// Still to join as their parts are built: analytics, actions, recorder,
// localShortcuts.
export const rpc = {
	text,
	notify,
};

// Still to join: tray, globalShortcuts.
export const desktopRpc = {
	autostart,
	ffmpeg,
};
