// Persists a document in IndexedDB as y-indexeddb's log of updates (same
// database layout, same loading and compaction). Opening and writing are
// done here so that every failure reaches `whenLoaded` or the error
// callback instead of leaving a promise pending for ever.
import * as Y from 'yjs';
import { PREFERRED_TRIM_SIZE, fetchUpdates, storeState, type IndexeddbPersistence } from 'y-indexeddb';

const UPDATES = 'updates';
const CUSTOM = 'custom';
const COMPACT_DELAY_MS = 1000;

export interface DocumentStore {
	readonly name: string;
	// Resolves when the stored log has been applied; rejects when the
	// database cannot be opened or read.
	readonly whenLoaded: Promise<void>;
	// Settles once every change stored so far is committed (or failed): a
	// process that ends before then loses it.
	whenStored(): Promise<void>;
	destroy(): void;
}

// The database opened and its log read by the boot page before the modules
// ran (app.html); `db` is null when that failed.
export interface EarlyStoreRead {
	name: string;
	settled: boolean;
	ready: Promise<void>;
	db: IDBDatabase | null;
	updates: Uint8Array[];
	keys: number[];
}

// The boot page's read of this database, taken once.
function takeEarlyRead(name: string): EarlyStoreRead | null {
	if (typeof window === 'undefined') return null;
	const read = window.__tovraWorkspaceRead;
	if (!read || read.name !== name) return null;
	delete window.__tovraWorkspaceRead;
	return read;
}

function openDatabase(name: string): Promise<IDBDatabase> {
	return new Promise((resolve, reject) => {
		const request = indexedDB.open(name);
		request.onupgradeneeded = () => {
			const db = request.result;
			if (!db.objectStoreNames.contains(UPDATES)) db.createObjectStore(UPDATES, { autoIncrement: true });
			if (!db.objectStoreNames.contains(CUSTOM)) db.createObjectStore(CUSTOM);
		};
		request.onerror = () => reject(request.error ?? new Error(`IndexedDB refused to open "${name}"`));
		request.onsuccess = () => resolve(request.result);
	});
}

function committed(transaction: IDBTransaction): Promise<void> {
	return new Promise((resolve, reject) => {
		transaction.oncomplete = () => resolve();
		transaction.onerror = () => reject(transaction.error);
		transaction.onabort = () => reject(transaction.error ?? new Error('the transaction was aborted'));
	});
}

// The fields y-indexeddb's loading and compaction read and write.
class Persistence {
	db: IDBDatabase | null = null;
	_dbref = 0;
	_dbsize = 0;
	_destroyed = false;
	constructor(readonly doc: Y.Doc) {}
	get asLibrary(): IndexeddbPersistence {
		return this as unknown as IndexeddbPersistence;
	}
}

export function openDocumentStore(
	name: string,
	doc: Y.Doc,
	onError: (error: unknown) => void = (error) => console.error('[Workspace] storing a change failed:', error),
): DocumentStore {
	const state = new Persistence(doc);
	let compactTimer: ReturnType<typeof setTimeout> | null = null;
	const uncommitted = new Set<Promise<void>>();

	const storeUpdate = (update: Uint8Array, origin: unknown) => {
		// Before the database is open, the load below stores the whole state.
		if (!state.db || origin === state || state._destroyed) return;
		let transaction: IDBTransaction;
		try {
			transaction = state.db.transaction(UPDATES, 'readwrite');
			transaction.objectStore(UPDATES).add(update);
		} catch (error) {
			onError(error);
			return;
		}
		const commit = committed(transaction).catch(onError);
		uncommitted.add(commit);
		void commit.finally(() => uncommitted.delete(commit));
		if (++state._dbsize >= PREFERRED_TRIM_SIZE) {
			if (compactTimer !== null) clearTimeout(compactTimer);
			compactTimer = setTimeout(() => {
				compactTimer = null;
				if (!state._destroyed) storeState(state.asLibrary, false).catch(onError);
			}, COMPACT_DELAY_MS);
		}
	};
	doc.on('update', storeUpdate);

	// Applies the boot page's read as the library's load would: changes made
	// before it are stored (none yet at the modules' start), the log is
	// applied as the store's own, and the next compaction starts after it.
	function applyEarlyRead(read: EarlyStoreRead & { db: IDBDatabase }) {
		if (state._destroyed) {
			read.db.close();
			return;
		}
		state.db = read.db;
		state._dbref = read.keys.length > 0 ? read.keys[read.keys.length - 1] + 1 : 0;
		state._dbsize = read.keys.length;
		if (doc.store.clients.size > 0) storeUpdate(Y.encodeStateAsUpdate(doc), null);
		Y.transact(doc, () => read.updates.forEach((update) => Y.applyUpdate(doc, update)), state, false);
	}

	const early = takeEarlyRead(name);
	let whenLoaded: Promise<void>;
	if (early?.settled && early.db) {
		// Read already: the stored settings hold from the first render on.
		applyEarlyRead(early as EarlyStoreRead & { db: IDBDatabase });
		whenLoaded = Promise.resolve();
	} else {
		whenLoaded = (async () => {
			if (early) {
				await early.ready;
				if (early.db) return applyEarlyRead(early as EarlyStoreRead & { db: IDBDatabase });
			}
			const db = await openDatabase(name);
			if (state._destroyed) {
				db.close();
				return;
			}
			state.db = db;
			// Changes made before the load are kept, as the library does.
			const keepEarlierChanges = (store: IDBObjectStore) => void store.add(Y.encodeStateAsUpdate(doc));
			await fetchUpdates(state.asLibrary, keepEarlierChanges);
		})();
	}

	return {
		name,
		whenLoaded,
		async whenStored() {
			// The load stores changes made before it.
			await whenLoaded.catch(() => {});
			await Promise.all(uncommitted);
		},
		destroy() {
			if (compactTimer !== null) clearTimeout(compactTimer);
			doc.off('update', storeUpdate);
			state._destroyed = true;
			state.db?.close();
		},
	};
}
