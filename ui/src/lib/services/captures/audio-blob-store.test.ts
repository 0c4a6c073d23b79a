import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeCaptureDisk, type FakeCaptureDisk } from '$lib/testing/fake-capture-folder';
import { createAudioBlobStore } from './audio-blob-store';
import { createLegacyRecordingDb, type LegacyRecordingDb } from './legacy-recording-db';

const FOLDER = '/data/recordings';

let bridge: FakeBridge;
let disk: FakeCaptureDisk;
beforeEach(() => {
	bridge = installFakeBridge();
	disk = installFakeCaptureDisk(bridge);
});

const untouched: LegacyRecordingDb = { deleteRecordings: async () => {} };
const store = (legacy: LegacyRecordingDb = untouched) => createAudioBlobStore({ folder: async () => FOLDER, legacy });

describe('deleting captures', () => {
	it('removes every file named after the id up to its first dot, and no other', async () => {
		for (const name of ['native-7.wav', 'native-7.md', 'native-7.m4a', 'native-70.wav', 'native-70.md', 'other.wav'])
			disk.put(FOLDER, name, 'x');
		expect(await store().delete('native-7')).toEqual({ data: undefined, error: null });
		expect(disk.names(FOLDER)).toEqual(['native-70.md', 'native-70.wav', 'other.wav']);
		expect(await store().delete(['native-70', 'other'])).toEqual({ data: undefined, error: null });
		expect(disk.names(FOLDER)).toEqual([]);
	});

	it('succeeds on an empty or missing folder, where there is nothing to delete', async () => {
		disk.folders.add(FOLDER);
		expect((await store().delete('a')).error).toBeNull();
		expect(bridge.callsOf('delete_files_in_directory')).toEqual([{ directory: FOLDER, filenames: [] }]);
		disk.folders.delete(FOLDER);
		expect((await store().delete('a')).error).toBeNull();
	});

	// The folder part failing fails the deletion, so that the caller keeps the row.
	it.each([
		['the folder cannot be listed', () => bridge.reject('plugin:fs|read_dir', 'Permission denied'), 'Permission denied'],
		[
			'the delete command fails',
			() => bridge.refuse('delete_files_in_directory'),
			'Command delete_files_in_directory not allowed by ACL',
		],
	])('reports WriteFailed when %s', async (_, arrange, cause) => {
		disk.put(FOLDER, 'a.wav', 'x');
		arrange();
		const result = await store().delete('a');
		expect(result.error).toMatchObject({ name: 'WriteFailed', message: `Failed to write to blob store: ${cause}` });
	});

	it('a legacy database that fails does not fail the deletion of the files; its failure is handed on', async () => {
		disk.put(FOLDER, 'a.wav', 'x');
		const failures: string[] = [];
		const deleting = createAudioBlobStore({
			folder: async () => FOLDER,
			legacy: { deleteRecordings: () => Promise.reject(new Error('UnknownError: database is corrupt')) },
			onLegacyFailure: (error) => failures.push(error.message),
		});
		expect(await deleting.delete('a')).toEqual({ data: undefined, error: null });
		expect(disk.names(FOLDER)).toEqual([]);
		expect(failures).toEqual(['Failed to write to blob store: UnknownError: database is corrupt']);
	});
});

describe('legacy audio database', () => {
	const NAME = 'RecordingDB';
	afterEach(
		() =>
			new Promise<void>((resolve) => {
				const request = indexedDB.deleteDatabase(NAME);
				request.onsuccess = request.onerror = () => resolve();
			}),
	);

	const request = <T>(made: IDBRequest<T>) =>
		new Promise<T>((resolve, reject) => {
			made.onsuccess = () => resolve(made.result);
			made.onerror = () => reject(made.error);
		});

	it('is never created by a deletion', async () => {
		await createLegacyRecordingDb(NAME).deleteRecordings(['a']);
		expect((await indexedDB.databases()).map((db) => db.name)).not.toContain(NAME);
	});

	it('loses the records of the deleted ids only', async () => {
		const opening = indexedDB.open(NAME, 1);
		opening.onupgradeneeded = () => {
			const recordings = opening.result.createObjectStore('recordings', { keyPath: 'id' });
			recordings.add({ id: 'a', serializedAudio: null });
			recordings.add({ id: 'b', serializedAudio: null });
		};
		const db = await request(opening);
		db.close();

		await createLegacyRecordingDb(NAME).deleteRecordings(['a', 'missing']);

		const reopened = await request(indexedDB.open(NAME));
		const keys = await request(reopened.transaction('recordings').objectStore('recordings').getAllKeys());
		reopened.close();
		expect(keys).toEqual(['b']);
	});
});
