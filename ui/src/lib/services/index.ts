// The service registries. Each service is an object of functions that
// return Results and never throw.
import { autostart } from './autostart';
import { command } from './command';
import { ffmpeg } from './ffmpeg';
import { permissions } from './permissions';
import { notification } from './notification';
import { createSoundService } from './sound/sound-service';
import { settings } from '$lib/stores';
import { text } from './text';
import { toast } from './toast';

// Still to join as their parts are built: blobs.audio, localShortcutManager.
export const services = {
	text,
	notification,
	toast,
	sound: createSoundService({ soundTheme: () => settings.get('sound.theme') }),
};

// Still to join: tray, globalShortcutManager, recorder.
export const desktopServices = {
	autostart,
	command,
	ffmpeg,
	permissions,
};
