// The captures of this window: the folder they live in, the audio file
// store, and the two things the application layout starts: the mirror of
// the capture table to notes and the retention rule. Both run in the main
// window only: the overlay may not write or delete notes, and the main
// window sees the overlay's changes to the table through the workspace.
import { currentWindowLabel } from '$lib/native/bridge';
import { deviceConfig, recordings, settings, velloria } from '$lib/stores';
import { WINDOW_LABELS } from '$lib/services/windows/labels';
import { createAudioBlobStore } from './audio-blob-store';
import { captureFolder } from './capture-folder';
import { createLegacyRecordingDb } from './legacy-recording-db';
import { createRecordingMaterializer, type RecordingMaterializer } from './recording-materializer';
import { followRetention as followRetentionOf } from './retention.svelte';

export const capturesFolder = captureFolder(() => deviceConfig.get('recording.native.outputFolder'));

export const audioBlobs = createAudioBlobStore({ folder: capturesFolder, legacy: createLegacyRecordingDb() });

const inMainWindow = () => currentWindowLabel() === WINDOW_LABELS.main;

let running: RecordingMaterializer | null = null;

// Starts mirroring the capture table to the capture folder; returns the
// function that stops it (queued writes still finish).
export function startCaptureMirror(): () => void {
	if (!inMainWindow()) return () => {};
	const mirror = createRecordingMaterializer({
		table: velloria.tables.recordings,
		folder: capturesFolder,
		whenLoaded: velloria.idb.whenLoaded,
	});
	mirror.whenFlushed.catch((error: unknown) => console.error('[recording-materializer] Full rewrite failed:', error));
	running = mirror;
	return () => {
		if (running === mirror) running = null;
		mirror.dispose();
	};
}

// Settles once the notes and files of every change made so far are written
// or deleted (at once where no mirror runs in this window).
export const whenCaptureMirrorIdle = (): Promise<void> => running?.whenIdle() ?? Promise.resolve();

// Applies the retention settings for as long as the returned function is
// not called.
export function followCaptureRetention(): () => void {
	if (!inMainWindow()) return () => {};
	return followRetentionOf({
		strategy: () => settings.get('retention.strategy'),
		maxCount: () => settings.get('retention.maxCount'),
		newestFirstIds: () => recordings.sorted.map((row) => row.id),
		deleteFiles: (ids) => audioBlobs.delete(ids),
		deleteRows: (ids) => recordings.bulkDelete(ids),
	});
}

export { recordingToMarkdown, isCaptureId, type MarkdownFile } from './capture-note';
export { createRecordingMaterializer, type RecordingMaterializer } from './recording-materializer';
export { createAudioBlobStore, BlobErrors, type AudioBlobStore, type BlobError } from './audio-blob-store';
export { retentionExcess } from './retention.svelte';
