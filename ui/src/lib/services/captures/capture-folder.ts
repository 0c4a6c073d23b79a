// The folder the dictation pipeline writes captures to, and the native calls
// on it: listing, reading a note, writing notes (each replaced whole) and
// deleting files by name.
import { invoke } from '$lib/native/bridge';
import { readDir, readTextFile } from '$lib/native/plugins/fs';
import { join } from '$lib/native/plugins/path';
import { PATHS } from '$lib/constants/paths';
import type { MarkdownFile } from './capture-note';

// The configured output folder when one is set, as the pipeline decides,
// else the recordings folder of the application data folder.
export function captureFolder(outputFolder: () => string | null): () => Promise<string> {
	return async () => {
		const configured = outputFolder();
		return configured && configured.trim() !== '' ? configured : PATHS.DB.RECORDINGS();
	};
}

export const listFolder = async (folder: string) => (await readDir(folder)).map((entry) => entry.name);

export const readNote = async (folder: string, name: string) => readTextFile(await join(folder, name));

// The texts of every note of the folder, in one native call (none when the
// folder does not exist); each note names its capture in its front matter.
export const readNotes = (folder: string) => invoke<string[]>('read_markdown_files', { directoryPath: folder });

export async function writeNotes(directory: string, files: MarkdownFile[]): Promise<void> {
	await invoke('write_markdown_files', { directory, files });
}

export async function deleteFiles(directory: string, filenames: string[]): Promise<void> {
	await invoke('delete_files_in_directory', { directory, filenames });
}
