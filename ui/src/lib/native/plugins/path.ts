// The shell's path service.
import { pluginQuery } from './plugin-command';

// The shell's numbering of its base folders.
const APP_DATA = 14;

export const appDataDir = () => pluginQuery<string>('path', 'resolve_directory', { directory: APP_DATA });
// Joined as text with "/" and normalised.
export const join = (...paths: string[]) => pluginQuery<string>('path', 'join', { paths });
