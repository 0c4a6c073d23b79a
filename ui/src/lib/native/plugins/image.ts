// The shell's image plug-in: an image read from a file, held by this page
// under a resource id.
import { pluginQuery } from './plugin-command';

export const fromPath = (path: string) => pluginQuery<number>('image', 'from_path', { path });
export const size = (rid: number) => pluginQuery<{ width: number; height: number }>('image', 'size', { rid });
