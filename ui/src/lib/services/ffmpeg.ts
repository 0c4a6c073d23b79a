// Whether the external converter is on PATH: "ffmpeg -version" exits 0.
import { Ok, defineErrors, fromCause } from '$lib/native';
import { FIXED_COMMAND_LINES, command } from './command';

export const FfmpegServiceErr = defineErrors({
	InstallCheckFailed: fromCause('Failed to check FFmpeg installation: {}'),
});

export const ffmpeg = {
	async checkInstalled() {
		const ran = await command.execute(FIXED_COMMAND_LINES.ffmpegVersion);
		if (ran.error !== null) return FfmpegServiceErr.InstallCheckFailed({ cause: ran.error });
		return Ok(ran.data.code === 0);
	},
};
