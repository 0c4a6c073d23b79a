// Folders under the application data folder. Each path is asked for when
// needed: the application data folder comes from the path plug-in.
import { invoke } from '$lib/native/bridge';

// The path plug-in's number for the application data folder.
const APP_DATA_DIRECTORY = 14;

async function underAppData(...parts: string[]): Promise<string> {
	const appData = await invoke<string>('plugin:path|resolve_directory', { directory: APP_DATA_DIRECTORY });
	return invoke<string>('plugin:path|join', { paths: [appData, ...parts] });
}

export const PATHS = {
	MODELS: {
		WHISPER: () => underAppData('models', 'whisper'),
		PARAKEET: () => underAppData('models', 'parakeet'),
	},
};
