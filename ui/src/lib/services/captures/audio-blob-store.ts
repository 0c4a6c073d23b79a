// The one way to remove a capture's files: every entry of the capture folder
// whose name, up to its first ".", is the capture's id (audio, note and any
// other), and its record in the legacy audio database. A deletion succeeds
// when the folder part did, so that callers keep the rows of captures whose
// files are still there; a failure of the legacy database (which holds only
// old installations' audio) is handed to `onLegacyFailure` instead.
import { Ok, type Result } from '$lib/native/result';
import { defineErrors, fromCause } from '$lib/native/errors';
import { exists } from '$lib/native/plugins/fs';
import { deleteFiles, listFolder } from './capture-folder';
import type { LegacyRecordingDb } from './legacy-recording-db';

export const BlobErrors = defineErrors({
	WriteFailed: fromCause('Failed to write to blob store: {}'),
});

export type BlobError = ReturnType<typeof BlobErrors.WriteFailed>['error'];

export interface AudioBlobStore {
	delete(ids: string | readonly string[]): Promise<Result<undefined, BlobError>>;
}

const captureIdOf = (name: string) => name.split('.')[0];

export function createAudioBlobStore(options: {
	folder: () => Promise<string>;
	legacy: LegacyRecordingDb;
	onLegacyFailure?: (error: BlobError) => void;
}): AudioBlobStore {
	// A folder that does not exist holds no files to delete.
	async function namesIn(directory: string): Promise<string[]> {
		try {
			return await listFolder(directory);
		} catch (error) {
			if ((await exists(directory).catch(() => true)) === false) return [];
			throw error;
		}
	}

	async function deleteFromFolder(ids: Set<string>) {
		const directory = await options.folder();
		const names = (await namesIn(directory)).filter((name) => ids.has(captureIdOf(name)));
		await deleteFiles(directory, names);
	}

	return {
		async delete(idOrIds) {
			const ids = typeof idOrIds === 'string' ? [idOrIds] : [...idOrIds];
			const [folder, database] = await Promise.allSettled([
				deleteFromFolder(new Set(ids)),
				options.legacy.deleteRecordings(ids),
			]);
			if (database.status === 'rejected') options.onLegacyFailure?.(BlobErrors.WriteFailed({ cause: database.reason }).error);
			if (folder.status === 'rejected') return BlobErrors.WriteFailed({ cause: folder.reason });
			return Ok();
		},
	};
}
