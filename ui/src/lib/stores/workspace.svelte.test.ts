import { afterEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { flushSync } from 'svelte';
import { createWorkspace, type Workspace } from './workspace';
import { createSettings } from './settings.svelte';
import { LwwKeyValueStore, type LwwEntry } from './lww-key-value-store';
import { SETTINGS_DEFINITIONS, SETTING_KEYS } from './settings-definitions';
import { onStoreFailure } from './store-failures';

let opened: Workspace[] = [];
let counter = 0;
const uniqueName = () => `workspace-test-${++counter}-${Math.random()}`;

function open(name: string): Workspace {
	const workspace = createWorkspace({ name });
	opened.push(workspace);
	return workspace;
}

function close(workspace: Workspace) {
	workspace.destroy();
	opened = opened.filter((w) => w !== workspace);
}

afterEach(() => {
	opened.forEach((workspace) => workspace.destroy());
	opened = [];
	vi.restoreAllMocks();
	// Failures nobody heard would be replayed to the next test's listener.
	onStoreFailure(() => {})();
});

// Waits until a condition holds; messages between channels arrive on later turns.
async function until(condition: () => boolean) {
	for (let turn = 0; turn < 200 && !condition(); turn++) await new Promise((resolve) => setTimeout(resolve, 5));
	expect(condition()).toBe(true);
}

const kvEntries = (workspace: Workspace) => workspace.ydoc.getArray<LwwEntry>('kv').toArray();

describe('settings values', () => {
	it('an empty database reads every key as its default', async () => {
		const workspace = open(uniqueName());
		await workspace.whenReady;
		const all = workspace.kv.getAll();
		expect(Object.keys(all)).toHaveLength(43);
		for (const key of SETTING_KEYS) expect(all[key]).toEqual(SETTINGS_DEFINITIONS[key].defaultValue);
	});

	it.each([
		['sound.theme', 'ringtone', 'ambient'],
		['sound.theme', 'scifi', 'scifi'],
		['retention.maxCount', 0, 0],
		['retention.maxCount', 2.5, 100],
		['retention.maxCount', -1, 100],
		['transcription.temperature', 1.5, 0],
		['transcription.temperature', 0.4, 0.4],
		['transformation.selectedId', 7, null],
		['shortcut.pushToTalk', null, null],
		['ui.alwaysOnTop', 'Sometimes', 'Never'],
	] as const)('stored %s = %j reads as %j, after a restart too', async (key, stored, expected) => {
		const name = uniqueName();
		const first = open(name);
		await first.whenReady;
		first.kv.set(key, stored as never);
		expect(first.kv.get(key)).toEqual(expected);
		close(first);
		const second = open(name);
		await second.whenReady;
		expect(second.kv.get(key)).toEqual(expected);
	});

	it('observers hear valid changes and deletes, never invalid values', async () => {
		const workspace = open(uniqueName());
		const heard: unknown[] = [];
		const batches: unknown[] = [];
		workspace.kv.observe('sound.theme', (change) => heard.push(change));
		workspace.kv.observeAll((changes) => batches.push(Object.fromEntries(changes)));
		workspace.kv.set('sound.theme', 'nonexistent' as never);
		workspace.kv.set('sound.theme', 'classic');
		workspace.kv.delete('sound.theme');
		workspace.batch(() => {
			workspace.kv.set('ui.theme', 'dark');
			workspace.kv.set('recording.mode', 'upload');
		});
		expect(heard).toEqual([{ type: 'set', value: 'classic' }, { type: 'delete' }]);
		expect(batches).toEqual([
			{ 'sound.theme': { type: 'set', value: 'classic' } },
			{ 'sound.theme': { type: 'delete' } },
			{ 'ui.theme': { type: 'set', value: 'dark' }, 'recording.mode': { type: 'set', value: 'upload' } },
		]);
		expect(workspace.kv.get('sound.theme')).toBe('ambient');
	});

	it('two sets of one key in a batch leave one entry holding the second value', async () => {
		const workspace = open(uniqueName());
		workspace.kv.set('ui.theme', 'tovra');
		workspace.batch(() => {
			workspace.kv.set('ui.theme', 'dark');
			expect(workspace.kv.get('ui.theme')).toBe('dark');
			workspace.kv.set('ui.theme', 'pastel');
		});
		expect(kvEntries(workspace).filter((entry) => entry.key === 'ui.theme').map((entry) => entry.val)).toEqual([
			'pastel',
		]);
		expect(workspace.kv.get('ui.theme')).toBe('pastel');
	});

	it('a set then a delete in one batch leaves the key deleted', async () => {
		const workspace = open(uniqueName());
		workspace.batch(() => {
			workspace.kv.set('ui.theme', 'dark');
			workspace.kv.delete('ui.theme');
			expect(workspace.kv.get('ui.theme')).toBe('pastel');
		});
		expect(kvEntries(workspace)).toEqual([]);
		expect(workspace.kv.get('ui.theme')).toBe('pastel');
	});

	it('equal timestamps resolve to the later entry; losers are removed on open', () => {
		const doc = new Y.Doc({ gc: false });
		const array = doc.getArray<LwwEntry>('kv');
		array.push([
			{ key: 'a', val: 'first', ts: 5 },
			{ key: 'b', val: 'newer', ts: 9 },
			{ key: 'a', val: 'second', ts: 5 },
			{ key: 'b', val: 'older', ts: 3 },
		]);
		const store = new LwwKeyValueStore(array);
		expect(store.get('a')).toBe('second');
		expect(store.get('b')).toBe('newer');
		expect(array.toArray().map((entry) => entry.val)).toEqual(['newer', 'second']);
	});

	it('timestamps keep rising when the clock steps back', () => {
		let clock = 1000;
		const doc = new Y.Doc({ gc: false });
		const store = new LwwKeyValueStore(doc.getArray<LwwEntry>('kv'), () => clock);
		store.set('x', 1);
		clock = 10;
		store.set('x', 2);
		expect(store.get('x')).toBe(2);
		expect(doc.getArray<LwwEntry>('kv').toArray()).toEqual([{ key: 'x', val: 2, ts: 1001 }]);
	});

	it('reset stores every default; the reactive map follows stored changes', async () => {
		const workspace = open(uniqueName());
		await workspace.whenReady;
		const settings = createSettings(workspace.kv);
		settings.set('sound.theme', 'modern');
		expect(settings.get('sound.theme')).toBe('modern');
		workspace.kv.delete('sound.theme');
		expect(settings.get('sound.theme')).toBe('ambient');
		settings.reset();
		expect(kvEntries(workspace).map((entry) => entry.key).sort()).toEqual([...SETTING_KEYS].sort());
		expect(kvEntries(workspace).every((entry) => entry.val === SETTINGS_DEFINITIONS[entry.key as never]['defaultValue'])).toBe(true);
		settings.dispose();
	});
});

describe('windows in step', () => {
	it("a setting written in one window reaches the other's live view and survives a restart", async () => {
		const name = uniqueName();
		const main = open(name);
		const overlay = open(name);
		await Promise.all([main.whenReady, overlay.whenReady]);
		const overlaySettings = createSettings(overlay.kv);
		let seen = '';
		const stop = $effect.root(() => {
			$effect(() => {
				seen = overlaySettings.get('ui.theme');
			});
		});
		flushSync();
		expect(seen).toBe('pastel');

		main.kv.set('ui.theme', 'dark');
		await until(() => overlay.kv.get('ui.theme') === 'dark');
		flushSync();
		expect(seen).toBe('dark');

		// Concurrent writes settle on the same value in both windows.
		main.kv.set('sound.theme', 'classic');
		overlay.kv.set('sound.theme', 'modern');
		await until(() => main.kv.get('sound.theme') === overlay.kv.get('sound.theme'));
		await until(() => kvEntries(main).filter((entry) => entry.key === 'sound.theme').length === 1);
		stop();
		overlaySettings.dispose();

		close(main);
		close(overlay);
		const restarted = open(name);
		await restarted.whenReady;
		expect(restarted.kv.get('ui.theme')).toBe('dark');
	});

	it('a window whose database failed to open still gets the state of the others', async () => {
		const name = uniqueName();
		const main = open(name);
		await main.whenReady;
		main.kv.set('recording.mode', 'upload');
		vi.spyOn(console, 'error').mockImplementation(() => {});
		vi.spyOn(indexedDB, 'open').mockImplementation(() => {
			throw new DOMException('refused', 'UnknownError');
		});
		const overlay = open(name);
		await expect(overlay.whenReady).rejects.toMatchObject({ name: 'WorkspaceOpenFailed' });
		await until(() => overlay.kv.get('recording.mode') === 'upload');
	});
});

describe('a database that cannot be opened', () => {
	it('rejects whenReady, reports the failure and keeps working from defaults in memory', async () => {
		const failures: string[] = [];
		const stop = onStoreFailure((failure) => failures.push(failure.title));
		vi.spyOn(console, 'error').mockImplementation(() => {});
		vi.spyOn(indexedDB, 'open').mockImplementation(() => {
			throw new DOMException('The operation is insecure.', 'SecurityError');
		});
		const workspace = open(uniqueName());
		await expect(workspace.whenReady).rejects.toMatchObject({
			name: 'WorkspaceOpenFailed',
			message: expect.stringContaining('The operation is insecure.'),
		});
		expect(failures).toEqual(['Settings could not be loaded']);
		expect(workspace.kv.get('ui.theme')).toBe('pastel');
		workspace.kv.set('ui.theme', 'dark');
		expect(workspace.kv.get('ui.theme')).toBe('dark');
		stop();
	});

	it('rejects whenReady when the stored log is corrupt', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const name = uniqueName();
		await new Promise<void>((resolve, reject) => {
			const request = indexedDB.open(name);
			request.onupgradeneeded = () => {
				request.result.createObjectStore('updates', { autoIncrement: true });
				request.result.createObjectStore('custom');
			};
			request.onsuccess = () => {
				const tx = request.result.transaction('updates', 'readwrite');
				tx.objectStore('updates').add(new Uint8Array([255, 255, 255, 7, 1]));
				tx.oncomplete = () => (request.result.close(), resolve());
				tx.onerror = () => reject(tx.error);
			};
		});
		const workspace = open(name);
		await expect(workspace.whenReady).rejects.toMatchObject({ name: 'WorkspaceOpenFailed' });
	});
});
