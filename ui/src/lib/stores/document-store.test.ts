import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { openDocumentStore, type DocumentStore } from './document-store';
import { WORKSPACE_NAME } from './workspace';

// The boot page's script that reads the workspace database early.
const bootRead = (() => {
	const page = readFileSync('src/app.html', 'utf8');
	const script = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]).find((text) => text.includes('__tovraWorkspaceRead'));
	if (!script) throw new Error('app.html reads no workspace database');
	return new Function(script) as () => void;
})();

const opened: DocumentStore[] = [];
function open(doc: Y.Doc) {
	const store = openDocumentStore(WORKSPACE_NAME, doc);
	opened.push(store);
	return store;
}

afterEach(async () => {
	for (const store of opened.splice(0)) store.destroy();
	delete window.__tovraWorkspaceRead;
	await new Promise((resolve) => (indexedDB.deleteDatabase(WORKSPACE_NAME).onsuccess = resolve));
});

async function stored(values: Record<string, string>) {
	const doc = new Y.Doc();
	const store = open(doc);
	await store.whenLoaded;
	for (const [key, value] of Object.entries(values)) doc.getMap('kv').set(key, value);
	await store.whenStored();
	store.destroy();
}

async function reopened(): Promise<Record<string, unknown>> {
	const doc = new Y.Doc();
	await open(doc).whenLoaded;
	return doc.getMap('kv').toJSON();
}

describe("the boot page's early read of the workspace", () => {
	it('is the stored document from the first moment, and what is changed after is stored', async () => {
		await stored({ theme: 'dark' });
		bootRead();
		await window.__tovraWorkspaceRead!.ready;
		const doc = new Y.Doc();
		const store = open(doc);
		expect(doc.getMap('kv').get('theme')).toBe('dark');
		expect(window.__tovraWorkspaceRead).toBeUndefined();
		doc.getMap('kv').set('paste', 'on');
		await store.whenLoaded;
		await store.whenStored();
		store.destroy();
		expect(await reopened()).toEqual({ theme: 'dark', paste: 'on' });
	});

	it('keeps changes made before the read arrived, as the library load does', async () => {
		await stored({ theme: 'dark' });
		bootRead();
		const doc = new Y.Doc();
		doc.getMap('kv').set('early', 'yes');
		const store = open(doc);
		await store.whenLoaded;
		expect(doc.getMap('kv').toJSON()).toEqual({ theme: 'dark', early: 'yes' });
		await store.whenStored();
		store.destroy();
		expect(await reopened()).toEqual({ theme: 'dark', early: 'yes' });
	});

	it('is left alone by a store of another name, which opens its own database', async () => {
		bootRead();
		const doc = new Y.Doc();
		const other = openDocumentStore('another', doc);
		opened.push(other);
		await other.whenLoaded;
		expect(window.__tovraWorkspaceRead).toBeDefined();
		await window.__tovraWorkspaceRead!.ready;
		window.__tovraWorkspaceRead!.db?.close();
	});
});
