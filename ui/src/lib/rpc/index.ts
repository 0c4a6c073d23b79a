// The one object through which screens and shortcuts reach the interface's
// operations, and its desktop-only companion.
import { analytics } from '$lib/services/analytics/analytics';
import { actions } from '$lib/services/recorder/actions';
import { recorder } from '$lib/services/recorder/recorder-queries';
import { globalShortcuts } from '$lib/services/shortcuts/global-shortcuts';
import { localShortcuts } from '$lib/services/shortcuts/local-shortcuts';
import { autostart } from './autostart';
import { ffmpeg } from './ffmpeg';
import { notify } from './notify';
import { text } from './text';
import { tray } from './tray';

export const rpc = {
	analytics,
	text,
	actions,
	recorder,
	localShortcuts,
	notify,
};

export const desktopRpc = {
	autostart,
	ffmpeg,
	globalShortcuts,
	tray,
};
