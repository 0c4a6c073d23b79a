// The service registries. Each service is an object of functions that
// return Results and never throw.
import { autostart } from './autostart';
import { audioBlobs } from './captures';
import { command } from './command';
import { ffmpeg } from './ffmpeg';
import { permissions } from './permissions';
import { nativeRecorder } from './recorder/native-recorder';
import { globalShortcutManager } from './shortcuts/global-shortcut-manager';
import { localShortcutManager } from './shortcuts/local-shortcut-manager';
import { notification } from './notification';
import { createSoundService } from './sound/sound-service';
import { settings } from '$lib/stores';
import { text } from './text';
import { toast } from './toast';
import { TrayIconServiceLive } from './tray/tray-service';

export const services = {
	blobs: { audio: audioBlobs },
	text,
	localShortcutManager,
	notification,
	toast,
	sound: createSoundService({ soundTheme: () => settings.get('sound.theme') }),
};

export const desktopServices = {
	autostart,
	command,
	ffmpeg,
	globalShortcutManager,
	permissions,
	recorder: nativeRecorder,
	tray: TrayIconServiceLive,
};
