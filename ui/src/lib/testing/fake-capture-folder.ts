// Folders and files behind the fake bridge for the capture notes: the path
// service, the file-system plug-in's listing, reading and existence check,
// and the native note commands (reading every note, writing, deleting) with
// their name checks (a name must be one plain path component) and their
// skipping of missing files.
import type { FakeBridge } from './fake-bridge';

type Args = Record<string, unknown>;

export interface FakeCaptureDisk {
	readonly appData: string;
	readonly files: Map<string, string>;
	readonly folders: Set<string>;
	put(folder: string, name: string, content: string): void;
	read(folder: string, name: string): string | undefined;
	names(folder: string): string[];
}

const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/')) || '/';
const baseOf = (path: string) => path.slice(path.lastIndexOf('/') + 1);

function checkName(name: unknown): string {
	if (typeof name !== 'string' || name === '') throw 'Filename cannot be empty';
	if (name.includes('/') || name === '.' || name === '..') throw `Invalid filename: ${name}`;
	return name;
}

export function installFakeCaptureDisk(bridge: FakeBridge, appData = '/data'): FakeCaptureDisk {
	const files = new Map<string, string>();
	const folders = new Set<string>();
	const disk: FakeCaptureDisk = {
		appData,
		files,
		folders,
		put(folder, name, content) {
			folders.add(folder);
			files.set(`${folder}/${name}`, content);
		},
		read: (folder, name) => files.get(`${folder}/${name}`),
		names: (folder) => [...files.keys()].filter((path) => parentOf(path) === folder).map(baseOf).sort(),
	};

	bridge.handle('plugin:path|resolve_directory', appData);
	bridge.handle('plugin:path|join', ({ paths }: Args) => (paths as string[]).join('/').replace(/\/+/g, '/'));
	bridge.handle('plugin:fs|exists', ({ path }: Args) => folders.has(path as string) || files.has(path as string));
	bridge.handle('plugin:fs|read_dir', ({ path }: Args) => {
		if (!folders.has(path as string)) throw `failed to read directory ${path}: No such file or directory`;
		return disk.names(path as string).map((name) => ({ name, isDirectory: false, isFile: true, isSymlink: false }));
	});
	bridge.handle('plugin:fs|read_text_file', ({ path }: Args) => {
		const content = files.get(path as string);
		if (content === undefined) throw `failed to open file ${path}: No such file or directory`;
		return content;
	});
	bridge.handle('read_markdown_files', ({ directoryPath }: Args) =>
		disk.names(directoryPath as string).filter((name) => name.endsWith('.md')).map((name) => disk.read(directoryPath as string, name)!),
	);
	bridge.handle('write_markdown_files', ({ directory, files: batch }: Args) => {
		const notes = batch as { filename: string; content: string }[];
		for (const note of notes) checkName(note.filename);
		for (const note of notes) disk.put(directory as string, note.filename, note.content);
		return null;
	});
	bridge.handle('delete_files_in_directory', ({ directory, filenames }: Args) => {
		const names = (filenames as string[]).map(checkName);
		let removed = 0;
		for (const name of names) if (files.delete(`${directory}/${name}`)) removed++;
		return removed;
	});
	return disk;
}
