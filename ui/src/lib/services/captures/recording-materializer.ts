// Keeps the capture table and the capture folder in step: at start it
// hydrates the table from the notes and from audio files without a note,
// then rewrites every note from the table; from then on each changed row
// has its note written, and each deleted row loses its note and its audio
// file (a lone audio file would bring the capture back at the next start).
// Notes that the native pipeline writes meanwhile are adopted on request.
import { currentWindowLabel } from '$lib/native/bridge';
import { WINDOW_LABELS } from '$lib/services/windows/labels';
import type { Recording, Table } from '$lib/stores';
import type { RecordingsFsFactory } from '$lib/stores/workspace';
import { AUDIO_EXTENSION, audioName, isCaptureId, markdownToRecording, noteName, recordingToMarkdown } from './capture-note';
import { deleteFiles, listFolder, readNotes, writeNotes } from './capture-folder';
import { createSerialQueue } from './serial-queue';

const TAG = '[recording-materializer]';

export interface RecordingMaterializer {
	// The first hydration and full rewrite have finished; rejects with the
	// rewrite's failure.
	whenFlushed: Promise<void>;
	// The observation has stopped and every queued job has finished.
	whenDisposed: Promise<void>;
	// Settles once every job queued so far (the start's rewrite included)
	// has finished.
	whenIdle(): Promise<void>;
	// Takes into the table the notes of the folder it does not hold yet (a
	// dictation's, written by the native pipeline); audio files without a
	// note are left alone, as a recording in progress is one.
	adopt(): Promise<void>;
	dispose(): void;
}

export function createRecordingMaterializer(options: {
	table: Table<Recording>;
	folder: () => Promise<string>;
	whenLoaded: Promise<void>;
}): RecordingMaterializer {
	const { table, folder } = options;
	const queue = createSerialQueue();

	const validRow = (id: string) => {
		const read = table.get(id);
		return read.error === null ? read.data : null;
	};

	// Rows whose id is not a plain name have no note (their name would not be
	// a file name) and would fail the whole batch.
	const notesOf = (rows: Recording[]) =>
		rows.flatMap((row) => {
			if (isCaptureId(row.id)) return [recordingToMarkdown(row)];
			console.warn(`${TAG} no note for a capture whose id is not a plain name:`, row.id);
			return [];
		});

	async function mirror(ids: Set<string>) {
		const rows: Recording[] = [];
		const deleted: string[] = [];
		for (const id of ids) {
			if (!table.has(id)) {
				if (isCaptureId(id)) deleted.push(noteName(id), audioName(id));
				continue;
			}
			const row = validRow(id);
			if (row) rows.push(row);
		}
		const files = notesOf(rows);
		if (files.length === 0 && deleted.length === 0) return;
		try {
			const directory = await folder();
			if (files.length > 0) await writeNotes(directory, files);
			if (deleted.length > 0) await deleteFiles(directory, deleted);
		} catch (error) {
			console.warn(`${TAG} write failed:`, error);
		}
	}

	async function listed(directory: string): Promise<string[]> {
		try {
			return await listFolder(directory);
		} catch {
			return [];
		}
	}

	// Rows taken from notes that stay as they are: their change is not
	// mirrored back (the note is its source).
	let unmirrored: Set<string> | null = null;

	// Every note of the folder, read in one call (a call per note would cost
	// the start a round trip each).
	async function hydrateNotes(directory: string, keepNotes = false) {
		let texts: string[];
		try {
			texts = await readNotes(directory);
		} catch (error) {
			console.error(`${TAG} Failed to read the notes of ${directory}:`, error);
			return;
		}
		for (const text of texts) {
			try {
				const reading = markdownToRecording(text);
				if (reading.kind === 'refused') console.warn(`${TAG} Skipped a note of ${directory}: its id is not a plain name:`, reading.id);
				if (reading.kind !== 'row') continue;
				if (validRow(reading.row.id)) continue;
				unmirrored = keepNotes ? new Set([reading.row.id]) : null;
				try {
					table.set(reading.row as Recording);
				} finally {
					unmirrored = null;
				}
			} catch (error) {
				console.error(`${TAG} Failed to load a note of ${directory}:`, error);
			}
		}
	}

	async function hydrate(directory: string) {
		const [names] = await Promise.all([listed(directory), hydrateNotes(directory)]);
		const present = new Set(names);
		for (const name of names.filter((entry) => entry.endsWith(AUDIO_EXTENSION))) {
			const id = name.slice(0, -AUDIO_EXTENSION.length);
			if (!isCaptureId(id) || validRow(id) || present.has(noteName(id))) continue;
			console.info(`${TAG} Found orphaned wav: ${name}, creating entry...`);
			const now = new Date().toISOString();
			table.set({
				id,
				title: 'Audio Recording',
				transcript: '',
				recordedAt: now,
				updatedAt: now,
				transcriptionStatus: 'UNPROCESSED',
				_v: 2,
			});
		}
	}

	async function hydrateAndRewrite() {
		const directory = await folder();
		try {
			await hydrate(directory);
		} catch (error) {
			console.error(`${TAG} Hydration failed:`, error);
		}
		const files = notesOf(table.getAllValid());
		if (files.length > 0) await writeNotes(directory, files);
	}

	const stopObserving = table.observe((ids) => {
		const changed = unmirrored === null ? ids : new Set([...ids].filter((id) => !unmirrored!.has(id)));
		if (changed.size > 0) void queue.push(() => mirror(changed));
	});
	// An unreadable document still hydrates: the folder then fills the table.
	let disposed = false;
	const whenFlushed = options.whenLoaded
		.catch(() => {})
		.then(() => (disposed ? undefined : queue.push(hydrateAndRewrite)));
	whenFlushed.catch(() => {});

	let resolveDisposed!: () => void;
	const whenDisposed = new Promise<void>((resolve) => (resolveDisposed = resolve));
	return {
		whenFlushed,
		whenDisposed,
		whenIdle: () =>
			whenFlushed
				.catch(() => {})
				.then(() => queue.idle()),
		// After the start's hydration, which knows the stored table.
		adopt: () =>
			whenFlushed
				.catch(() => {})
				.then(() =>
					disposed
						? undefined
						: queue.push(async () => {
								try {
									const directory = await folder();
									await hydrateNotes(directory, true);
								} catch (error) {
									console.warn(`${TAG} could not adopt new notes:`, error);
								}
							}),
				),
		dispose() {
			if (disposed) return;
			disposed = true;
			stopObserving();
			void whenFlushed
				.catch(() => {})
				.then(() => queue.idle())
				.then(resolveDisposed);
		},
	};
}

function inMainWindow(): boolean {
	try {
		return currentWindowLabel() === WINDOW_LABELS.main;
	} catch {
		// No bridge (unit tests that load the stores): no window to mirror for.
		return false;
	}
}

// The workspace's mirror in this window: the main window's only, since the
// overlay may not write or delete notes; the main window sees the overlay's
// changes to the table through the workspace.
export function windowCaptureMirror(folder: () => Promise<string>): RecordingsFsFactory {
	return ({ tables, whenLoaded }) => {
		if (!inMainWindow()) return null;
		const mirror = createRecordingMaterializer({ table: tables.recordings, folder, whenLoaded });
		mirror.whenFlushed.catch((error: unknown) => console.error(`${TAG} Full rewrite failed:`, error));
		return mirror;
	};
}
