// Folders under the application data folder that the interface uses. Each
// path is asked of the shell's path service when it is needed.
import { appDataDir, join } from '$lib/native/plugins/path';

const underAppData = async (...parts: string[]) => join(await appDataDir(), ...parts);

export const PATHS = {
	DB: {
		RECORDINGS: () => underAppData('recordings'),
		RECORDING_FILE: (filename: string) => underAppData('recordings', filename),
		RECORDING_AUDIO: (id: string, extension: string) => underAppData('recordings', `${id}.${extension}`),
	},
	MODELS: {
		WHISPER: () => underAppData('models', 'whisper'),
		PARAKEET: () => underAppData('models', 'parakeet'),
	},
};
