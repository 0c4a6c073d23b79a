// The audio database of older installations ("RecordingDB" in IndexedDB).
// Only deletions are ever made in it, so it is never created: opening a
// database that does not exist aborts the upgrade that would create it.
export const LEGACY_RECORDING_DB = 'RecordingDB';
const RECORDINGS_STORE = 'recordings';

export interface LegacyRecordingDb {
	// Removes the records of these ids; nothing to do when the database or
	// its store does not exist.
	deleteRecordings(ids: readonly string[]): Promise<void>;
}

function openExisting(name: string): Promise<IDBDatabase | null> {
	return new Promise((resolve, reject) => {
		let absent = false;
		const request = indexedDB.open(name);
		request.onupgradeneeded = () => {
			absent = true;
			request.transaction?.abort();
		};
		request.onsuccess = () => resolve(request.result);
		request.onerror = (event) => {
			if (absent) {
				// The aborted creation is expected, not a failure of the page.
				event.preventDefault();
				resolve(null);
			} else {
				reject(request.error ?? new Error(`IndexedDB refused to open "${name}"`));
			}
		};
		request.onblocked = () => reject(new Error(`Opening "${name}" is blocked by another connection`));
	});
}

function completion(transaction: IDBTransaction): Promise<void> {
	return new Promise((resolve, reject) => {
		transaction.oncomplete = () => resolve();
		transaction.onerror = () => reject(transaction.error);
		transaction.onabort = () => reject(transaction.error ?? new Error('The deletion was aborted'));
	});
}

export function createLegacyRecordingDb(name: string = LEGACY_RECORDING_DB): LegacyRecordingDb {
	let handle: IDBDatabase | null = null;
	const open = async () => {
		if (handle) return handle;
		const db = await openExisting(name);
		if (db) {
			// Let an upgrade or deletion elsewhere go ahead; reopened on next use.
			db.onversionchange = () => {
				db.close();
				if (handle === db) handle = null;
			};
			handle = db;
		}
		return db;
	};
	return {
		async deleteRecordings(ids) {
			const db = await open();
			if (!db || !db.objectStoreNames.contains(RECORDINGS_STORE) || ids.length === 0) return;
			const transaction = db.transaction(RECORDINGS_STORE, 'readwrite');
			const store = transaction.objectStore(RECORDINGS_STORE);
			for (const id of ids) store.delete(id);
			await completion(transaction);
		},
	};
}
