import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { attachTable, type Recording, type Table } from '$lib/stores';
import { TABLE_DEFINITIONS } from '$lib/stores/workspace-tables';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeCaptureDisk, type FakeCaptureDisk } from '$lib/testing/fake-capture-folder';
import { recordingToMarkdown } from './capture-note';
import { createRecordingMaterializer } from './recording-materializer';
import { createSerialQueue } from './serial-queue';

const FOLDER = '/data/recordings';
const NATIVE = 'native-1767605400000';
const nativeNote = (id: string, transcript: string) =>
	`---\nid: ${id}\ntitle: ''\nrecordedAt: '2026-01-05T09:30:00+00:00'\nupdatedAt: '2026-01-05T09:30:00+00:00'\ntranscriptionStatus: DONE\n---\n${transcript}\n`;
const row = (id: string, fields: Partial<Recording> = {}): Recording => ({
	id,
	title: 'Recording',
	recordedAt: '2026-01-05T09:30:00.000Z',
	updatedAt: '2026-01-05T09:30:00.000Z',
	transcript: `said ${id}`,
	transcriptionStatus: 'DONE',
	_v: 2,
	...fields,
});

let bridge: FakeBridge;
let disk: FakeCaptureDisk;
let table: Table<Recording>;
const open: { dispose(): void }[] = [];

function mirror(whenLoaded: Promise<void> = Promise.resolve()) {
	const made = createRecordingMaterializer({ table, folder: async () => FOLDER, whenLoaded });
	open.push(made);
	return made;
}

beforeEach(() => {
	bridge = installFakeBridge();
	disk = installFakeCaptureDisk(bridge);
	table = attachTable(new Y.Doc(), TABLE_DEFINITIONS.recordings);
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	for (const made of open.splice(0)) made.dispose();
	vi.restoreAllMocks();
});

describe('hydration and full rewrite', () => {
	it('takes captures from notes and lone audio files, skipping what is not a capture', async () => {
		disk.put(FOLDER, `${NATIVE}.wav`, 'RIFF');
		disk.put(FOLDER, `${NATIVE}.md`, nativeNote(NATIVE, 'Hello there.'));
		disk.put(FOLDER, 'lone.wav', 'RIFF');
		disk.put(FOLDER, 'unquoted.md', '---\nid: unquoted\nrecordedAt: 2026-01-05T10:30:00+01:00\nupdatedAt: 2026-01-05T10:30:00+01:00\n---\nx\n');
		disk.put(FOLDER, 'crlf.md', '---\r\nid: crlf\r\n---\r\nbody\r\n');
		disk.put(FOLDER, 'idless.md', '---\ntitle: no id\n---\nbody\n');
		disk.put(FOLDER, 'idless.wav', 'RIFF');
		disk.put(FOLDER, 'slash.md', "---\nid: 'a/b'\n---\nbody\n");
		disk.put(FOLDER, 'odd.md', "---\nid: 'a b'\n---\nbody\n");
		disk.put(FOLDER, 'bad.md', '---\nid: [unclosed\n---\n');
		disk.put(FOLDER, 'not an id.wav', 'RIFF');

		await mirror().whenFlushed;

		const rows = Object.fromEntries(table.getAllValid().map((r) => [r.id, r]));
		expect(Object.keys(rows).sort()).toEqual(['lone', NATIVE, 'unquoted']);
		expect(rows[NATIVE]).toMatchObject({ title: 'Recording', transcriptionStatus: 'DONE', transcript: 'Hello there.' });
		expect(rows.lone).toMatchObject({ title: 'Audio Recording', transcriptionStatus: 'UNPROCESSED', transcript: '' });
		expect(rows.unquoted.recordedAt).toBe('2026-01-05T09:30:00.000Z');
		expect(table.count()).toBe(3);

		// The native note now carries the title and the times as written.
		expect(disk.read(FOLDER, `${NATIVE}.md`)).toBe(
			nativeNote(NATIVE, 'Hello there.').replace("title: ''", 'title: Recording'),
		);
		expect(disk.read(FOLDER, 'lone.md')).toMatch(/^---\nid: lone\ntitle: Audio Recording\n[\s\S]*\n---\n\n$/);
		// What was skipped stays as it was, and gets no note.
		expect(disk.read(FOLDER, 'crlf.md')).toBe('---\r\nid: crlf\r\n---\r\nbody\r\n');
		expect(disk.names(FOLDER).filter((name) => name.endsWith('.md'))).toEqual(
			['bad.md', 'crlf.md', 'idless.md', 'lone.md', `${NATIVE}.md`, 'odd.md', 'slash.md', 'unquoted.md'].sort(),
		);
		// The notes come in one read, without their file names.
		expect(console.warn).toHaveBeenCalledWith(`[recording-materializer] Skipped a note of ${FOLDER}: its id is not a plain name:`, 'a/b');
		expect(console.error).toHaveBeenCalledWith(`[recording-materializer] Failed to load a note of ${FOLDER}:`, expect.anything());
		expect(bridge.callsOf('plugin:fs|read_text_file')).toEqual([]);
		expect(bridge.callsOf('read_markdown_files')).toEqual([{ directoryPath: FOLDER }]);
	});

	it('never overwrites a valid row with its note', async () => {
		table.set(row('kept', { title: 'Mine' }));
		disk.put(FOLDER, 'kept.md', recordingToMarkdown(row('kept', { title: 'Theirs' })).content);
		await mirror().whenFlushed;
		expect(table.get('kept').data?.title).toBe('Mine');
		expect(disk.read(FOLDER, 'kept.md')).toContain('title: Mine');
	});

	it('counts a folder that cannot be listed as empty and still rewrites the table', async () => {
		table.set(row('only'));
		await mirror().whenFlushed;
		expect(disk.names(FOLDER)).toEqual(['only.md']);
	});

	it('rejects whenFlushed when the full rewrite fails', async () => {
		disk.put(FOLDER, 'a.wav', 'RIFF');
		bridge.reject('write_markdown_files', 'Failed to create directory /data/recordings: Permission denied');
		await expect(mirror().whenFlushed).rejects.toBe('Failed to create directory /data/recordings: Permission denied');
	});

	it('hydrates after the stored log is applied, also when it could not be', async () => {
		let fail!: (error: Error) => void;
		const made = mirror(new Promise((_, reject) => (fail = reject)));
		disk.put(FOLDER, 'late.wav', 'RIFF');
		await Promise.resolve();
		expect(bridge.callsOf('plugin:fs|read_dir')).toEqual([]);
		fail(new Error('no IndexedDB'));
		await made.whenFlushed;
		expect(table.has('late')).toBe(true);
	});
});

describe('adopting notes written meanwhile', () => {
	it('takes new notes into the table and leaves audio without a note alone', async () => {
		disk.put(FOLDER, 'old.wav', 'RIFF');
		disk.put(FOLDER, 'old.md', nativeNote('old', 'Before the start.'));
		const made = mirror();
		await made.whenFlushed;
		// A dictation finished, another is being recorded.
		disk.put(FOLDER, `${NATIVE}.wav`, 'RIFF');
		disk.put(FOLDER, `${NATIVE}.md`, nativeNote(NATIVE, 'Said meanwhile.'));
		disk.put(FOLDER, 'native-2.wav', 'RIFF');
		await made.adopt();
		expect(table.getAllValid().map((r) => [r.id, r.transcript]).sort()).toEqual([
			[NATIVE, 'Said meanwhile.'],
			['old', 'Before the start.'],
		]);
		expect(disk.names(FOLDER)).not.toContain('native-2.md');
		// The note is the row's source: it stays as the pipeline wrote it.
		await made.whenIdle();
		expect(disk.read(FOLDER, `${NATIVE}.md`)).toBe(nativeNote(NATIVE, 'Said meanwhile.'));
		// A later change of the row is mirrored as any other.
		table.set({ ...table.get(NATIVE).data!, title: 'Renamed' });
		await made.whenIdle();
		expect(disk.read(FOLDER, `${NATIVE}.md`)).toContain('title: Renamed');
	});
});

describe('mirroring changes', () => {
	it('writes a changed row and removes both files of a deleted one; it does not come back', async () => {
		disk.put(FOLDER, 'gone.wav', 'RIFF');
		disk.put(FOLDER, 'other.wav', 'RIFF');
		const made = mirror();
		await made.whenFlushed;
		table.update('other', { title: 'Renamed' });
		table.delete('gone');
		made.dispose();
		await made.whenDisposed;

		expect(bridge.callsOf('delete_files_in_directory').at(-1)).toEqual({ directory: FOLDER, filenames: ['gone.md', 'gone.wav'] });
		expect(disk.names(FOLDER)).toEqual(['other.md', 'other.wav']);
		expect(disk.read(FOLDER, 'other.md')).toContain('title: Renamed');

		// The next start finds nothing of it.
		table = attachTable(new Y.Doc(), TABLE_DEFINITIONS.recordings);
		await mirror().whenFlushed;
		expect(table.getAllValid().map((r) => r.id)).toEqual(['other']);
	});

	it('runs its jobs one at a time in order, and a failed job does not stop the next', async () => {
		const made = mirror();
		await made.whenFlushed;
		let release!: () => void;
		const gate = new Promise<void>((resolve) => (release = resolve));
		const written: string[] = [];
		let running = 0;
		bridge.handle('write_markdown_files', async ({ files }: Record<string, unknown>) => {
			expect(++running).toBe(1);
			const names = (files as { filename: string }[]).map((file) => file.filename);
			if (names.includes('first.md')) await gate;
			running--;
			if (names.includes('second.md')) throw 'Failed to persist second.md: No space left on device';
			written.push(...names);
			return null;
		});
		table.set(row('first'));
		table.set(row('second'));
		table.set(row('third'));
		release();
		made.dispose();
		await made.whenDisposed;
		expect(written).toEqual(['first.md', 'third.md']);
		expect(console.warn).toHaveBeenCalledWith(
			'[recording-materializer] write failed:',
			'Failed to persist second.md: No space left on device',
		);
	});

	it('stops observing when disposed', async () => {
		const made = mirror();
		await made.whenFlushed;
		made.dispose();
		await made.whenDisposed;
		const before = bridge.calls.length;
		table.set(row('after'));
		await Promise.resolve();
		expect(bridge.calls.length).toBe(before);
	});
});

describe('serial queue', () => {
	it('starts each job after the previous one settled and answers each outcome', async () => {
		const queue = createSerialQueue();
		const log: string[] = [];
		const job = (name: string, fail = false) => async () => {
			log.push(`start ${name}`);
			await new Promise((resolve) => setTimeout(resolve, 1));
			log.push(`end ${name}`);
			if (fail) throw new Error(name);
			return name;
		};
		const outcomes = await Promise.allSettled([queue.push(job('a')), queue.push(job('b', true)), queue.push(job('c'))]);
		await queue.idle();
		expect(log).toEqual(['start a', 'end a', 'start b', 'end b', 'start c', 'end c']);
		expect(outcomes.map((outcome) => outcome.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
	});
});
