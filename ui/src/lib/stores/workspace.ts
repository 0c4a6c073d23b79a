// The workspace document: one per installation, persisted in the web view's
// IndexedDB, holding the settings log "kv" and the workspace tables. Every
// window opens its own instance; the instances are kept in step through a
// broadcast channel.
import * as Y from 'yjs';
import { asClause, defineErrors, extractErrorMessage } from '$lib/native/errors';
import { openDocumentStore } from './document-store';
import { connectDocumentChannel } from './document-channel';
import { LwwKeyValueStore, type LwwEntry } from './lww-key-value-store';
import { createKeyValue, type KeyValue } from './key-value';
import { SETTINGS_DEFINITIONS, type SettingsDefinitions } from './settings-definitions';
import { attachWorkspaceTables, type WorkspaceTables } from './workspace-tables';
import { reportStoreFailure } from './store-failures';

export const WORKSPACE_NAME = 'velloria';

export const WorkspaceErrors = defineErrors({
	WorkspaceOpenFailed: ({ name, cause }: { name: string; cause: unknown }) => ({
		message: `Failed to open the workspace database "${name}": ${extractErrorMessage(cause)}`,
		cause,
	}),
});

export type WorkspaceOpenFailed = ReturnType<typeof WorkspaceErrors.WorkspaceOpenFailed>['error'];

// The capture mirror of a window (the capture table kept in step with its
// notes on disk).
export interface RecordingsFs {
	// The first hydration and full rewrite have finished.
	whenFlushed: Promise<void>;
	// Stopped, and every queued job finished.
	whenDisposed: Promise<void>;
	// Every job queued so far has finished.
	whenIdle(): Promise<void>;
	// Takes into the table the notes written on disk since (a dictation's).
	adopt(): Promise<void>;
	dispose(): void;
}

export type RecordingsFsFactory = (parts: { tables: WorkspaceTables; whenLoaded: Promise<void> }) => RecordingsFs | null;

export interface Workspace {
	ydoc: Y.Doc;
	kv: KeyValue<SettingsDefinitions>;
	tables: WorkspaceTables;
	batch<T>(run: () => T): T;
	idb: { whenLoaded: Promise<void> };
	// This window's capture mirror; none where the window mirrors nothing.
	recordingsFs: RecordingsFs | null;
	// Resolves once the stored log is applied and the capture mirror has
	// hydrated the table; rejects with WorkspaceOpenFailed when the log
	// cannot be applied, the document then living in memory only (settings
	// read as their defaults, changes not stored), or with the failure of
	// the mirror's first rewrite.
	whenReady: Promise<void>;
	// Settles once every change made so far is in the database.
	whenStored(): Promise<void>;
	destroy(): void;
}

export function createWorkspace(options: { name?: string; recordingsFs?: RecordingsFsFactory } = {}): Workspace {
	const name = options.name ?? WORKSPACE_NAME;
	const ydoc = new Y.Doc({ guid: name, gc: false });
	const kv = createKeyValue(new LwwKeyValueStore(ydoc.getArray<LwwEntry>('kv')), SETTINGS_DEFINITIONS);
	const tables = attachWorkspaceTables(ydoc);
	const channel = connectDocumentChannel(name, ydoc);
	const store = openDocumentStore(name, ydoc);

	const whenLoaded = store.whenLoaded.catch((cause: unknown) => {
		const failure = WorkspaceErrors.WorkspaceOpenFailed({ name, cause }).error;
		reportStoreFailure({
			title: 'Settings could not be loaded',
			description: `${asClause(failure.message)}. Defaults are used and changes last only until the window closes.`,
			error: failure,
		});
		throw failure;
	});
	// Catch up with the other windows whether or not the database opened.
	void whenLoaded.finally(() => channel?.ask()).catch(() => {});
	const recordingsFs = options.recordingsFs?.({ tables, whenLoaded }) ?? null;
	const whenReady = recordingsFs ? whenLoaded.then(() => recordingsFs.whenFlushed) : whenLoaded;
	whenReady.catch(() => {});

	return {
		ydoc,
		kv,
		tables,
		batch: (run) => ydoc.transact(run),
		idb: { whenLoaded },
		recordingsFs,
		whenReady,
		whenStored: () => store.whenStored(),
		destroy() {
			recordingsFs?.dispose();
			channel?.close();
			store.destroy();
			ydoc.destroy();
		},
	};
}
