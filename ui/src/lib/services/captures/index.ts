// The captures of this window: the audio file store, and the retention rule
// the application layout starts. The mirror of the capture table to notes
// is the workspace's (`velloria.recordingsFs`). Retention runs in the main
// window only: the overlay may not delete files.
import { currentWindowLabel } from '$lib/native/bridge';
import { asClause } from '$lib/native/errors';
import { notify } from '$lib/rpc/notify';
import { capturesFolder, recordings, settings, velloria } from '$lib/stores';
import { WINDOW_LABELS } from '$lib/services/windows/labels';
import { createAudioBlobStore } from './audio-blob-store';
import { createLegacyRecordingDb } from './legacy-recording-db';
import { followRetention as followRetentionOf } from './retention.svelte';

export { capturesFolder };

// Retention would meet the same failure of the legacy database at every
// deletion: it is shown once per window.
let legacyFailureShown = false;

export const audioBlobs = createAudioBlobStore({
	folder: capturesFolder,
	legacy: createLegacyRecordingDb(),
	onLegacyFailure(error) {
		console.warn('[Captures] the old audio database could not be cleaned:', error.message);
		if (legacyFailureShown) return;
		legacyFailureShown = true;
		void notify.warning({
			title: 'Old audio database unavailable',
			description: `${asClause(error.message)}. Captures are still removed from the captures folder.`,
		});
	},
});

const inMainWindow = () => currentWindowLabel() === WINDOW_LABELS.main;

// Takes the captures the native pipeline wrote since into the table, so that
// retention, clearing and the counts see them (nothing where no mirror runs).
export const adoptNewCaptures = (): Promise<void> => velloria.recordingsFs?.adopt() ?? Promise.resolve();

// Settles once the notes and files of every change made so far are written
// or deleted (at once where no mirror runs in this window).
export const whenCaptureMirrorIdle = (): Promise<void> => velloria.recordingsFs?.whenIdle() ?? Promise.resolve();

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
export { createRecordingMaterializer, windowCaptureMirror, type RecordingMaterializer } from './recording-materializer';
export { createAudioBlobStore, BlobErrors, type AudioBlobStore, type BlobError } from './audio-blob-store';
export { retentionExcess } from './retention.svelte';
