// The shell's path service.
import { pluginQuery } from './plugin-command';

// The shell's numbering of its base folders.
const RESOURCE = 11;
const APP_DATA = 14;

export const appDataDir = () => pluginQuery<string>('path', 'resolve_directory', { directory: APP_DATA });
// A file shipped beside the program (not one of the web files), by its path
// inside the resource folder.
export const resolveResource = (path: string) =>
	pluginQuery<string>('path', 'resolve_directory', { directory: RESOURCE, path });
// Joined as text with "/" and normalised.
export const join = (...paths: string[]) => pluginQuery<string>('path', 'join', { paths });
