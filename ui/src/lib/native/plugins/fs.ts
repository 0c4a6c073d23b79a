// The shell's file-system plug-in, confined to the application's folders
// and what the person picked in the file dialog (kept across restarts).
// Paths are absolute.
import { pluginAction, pluginQuery } from './plugin-command';

export interface DirEntry {
	name: string;
	isDirectory: boolean;
	isFile: boolean;
	isSymlink: boolean;
}

export interface FileInfo {
	isFile: boolean;
	isDirectory: boolean;
	isSymlink: boolean;
	size: number;
	mtime: number | null;
}

export const exists = (path: string) => pluginQuery<boolean>('fs', 'exists', { path });
export const stat = (path: string) => pluginQuery<FileInfo>('fs', 'stat', { path });
export const readDir = (path: string) => pluginQuery<DirEntry[]>('fs', 'read_dir', { path });
export const readTextFile = (path: string) => pluginQuery<string>('fs', 'read_text_file', { path });
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
	pluginAction('fs', 'mkdir', { path, options });
export const remove = (path: string, options: { recursive?: boolean } = {}) =>
	pluginAction('fs', 'remove', { path, options });
