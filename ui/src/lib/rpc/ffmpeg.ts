import { defineQuery } from '$lib/native';
import { desktopServices } from '$lib/services';
import { titledError } from './titled-error';

export const ffmpeg = {
	// The configuration screens' loaders ensure it; no screen shows it.
	checkFfmpegInstalled: defineQuery({
		queryKey: ['ffmpeg.checkInstalled'],
		queryFn: async () =>
			titledError('❌ Error checking FFmpeg installation', await desktopServices.ffmpeg.checkInstalled()),
	}),
};
