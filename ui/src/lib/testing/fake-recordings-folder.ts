// The recordings folder behind the path and fs plug-ins, for the home
// screen's tests: files with text and a modification time.
import type { FakeBridge } from './fake-bridge';

type Args = Record<string, unknown>;

export const RECORDINGS = '/data/com.tovra.app/recordings';

export function note(body: string, recordedAt?: string): string {
	const when = recordedAt === undefined ? '' : `recordedAt: '${recordedAt}'\n`;
	return `---\nid: x\ntitle: ''\n${when}transcriptionStatus: DONE\n---\n${body}\n`;
}

export function fakeRecordingsFolder(fake: FakeBridge) {
	const files = new Map<string, { text: string; mtime: number }>();
	const name = (args: Args) => String(args.path).slice(RECORDINGS.length + 1);
	fake.handle('plugin:path|resolve_directory', ({ path }: Args) => (path ? `/data/com.tovra.app/${path}` : '/data/com.tovra.app'));
	fake.handle('plugin:path|join', ({ paths }: Args) => (paths as string[]).join('/'));
	fake.handle('plugin:fs|read_dir', () =>
		[...files.keys()].map((file) => ({ name: file, isFile: true, isDirectory: false, isSymlink: false })),
	);
	fake.handle('plugin:fs|read_text_file', (args: Args) => {
		const file = files.get(name(args));
		if (!file) throw `failed to open file at path: ${args.path}`;
		return file.text;
	});
	fake.handle('read_markdown_files', () => [...files].filter(([file]) => file.endsWith('.md')).map(([, file]) => file.text));
	fake.handle('plugin:fs|stat', (args: Args) => {
		const file = files.get(name(args));
		if (!file) throw `failed to get information at path: ${args.path}`;
		return { isFile: true, isDirectory: false, isSymlink: false, size: file.text.length, mtime: file.mtime };
	});
	fake.handle('plugin:fs|remove', (args: Args) => {
		if (!files.delete(name(args))) throw `failed to remove path: ${args.path}`;
	});
	return {
		files,
		// A recording and, unless `text` is null, its note, which names it.
		put(id: string, text: string | null, mtime = 0) {
			files.set(`${id}.wav`, { text: 'RIFF', mtime });
			if (text !== null) files.set(`${id}.md`, { text: text.replace(/^id: x$/m, `id: ${id}`), mtime });
		},
	};
}
