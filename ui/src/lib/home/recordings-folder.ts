// The `recordings` folder under the application data folder, where the
// capture notes and recordings live. A stand-in for the shared folder table
// until it names this folder.
import { invoke } from '$lib/native/bridge';

const APP_DATA_DIRECTORY = 14;

export async function recordingsFolder(): Promise<string> {
	return invoke<string>('plugin:path|resolve_directory', { directory: APP_DATA_DIRECTORY, path: 'recordings' });
}
