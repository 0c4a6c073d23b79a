import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { attachTable, type Recording } from '$lib/stores';
import { TABLE_DEFINITIONS } from '$lib/stores/workspace-tables';
import { createRecordingsView } from '$lib/stores/table-views.svelte';
import { createSettings, type SettingsStore } from '$lib/stores/settings.svelte';
import { createKeyValue } from '$lib/stores/key-value';
import { LwwKeyValueStore } from '$lib/stores/lww-key-value-store';
import { SETTINGS_DEFINITIONS } from '$lib/stores/settings-definitions';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeCaptureDisk, type FakeCaptureDisk } from '$lib/testing/fake-capture-folder';
import { createAudioBlobStore } from './audio-blob-store';
import { followRetention, retentionExcess } from './retention.svelte';

const FOLDER = '/data/recordings';
// Ids by age: c1 is the oldest.
const capture = (n: number): Recording => ({
	id: `c${n}`,
	title: 'Recording',
	recordedAt: new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString(),
	updatedAt: new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString(),
	transcript: '',
	transcriptionStatus: 'DONE',
	_v: 2,
});

let bridge: FakeBridge;
let disk: FakeCaptureDisk;
let recordings: ReturnType<typeof createRecordingsView>;
let settings: SettingsStore;
let stop: () => void;

function add(...numbers: number[]) {
	for (const n of numbers) {
		recordings.set(capture(n));
		disk.put(FOLDER, `c${n}.wav`, 'RIFF');
		disk.put(FOLDER, `c${n}.md`, 'note');
	}
}

const ids = () => recordings.sorted.map((row) => row.id).sort();
const files = () => disk.names(FOLDER);
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

beforeEach(() => {
	bridge = installFakeBridge();
	disk = installFakeCaptureDisk(bridge);
	const doc = new Y.Doc();
	recordings = createRecordingsView(attachTable(doc, TABLE_DEFINITIONS.recordings));
	settings = createSettings(createKeyValue(new LwwKeyValueStore(doc.getArray('kv')), SETTINGS_DEFINITIONS));
	const audio = createAudioBlobStore({ folder: async () => FOLDER, legacy: { deleteRecordings: async () => {} } });
	stop = followRetention({
		strategy: () => settings.get('retention.strategy'),
		maxCount: () => settings.get('retention.maxCount'),
		newestFirstIds: () => recordings.sorted.map((row) => row.id),
		deleteFiles: (excess) => audio.delete(excess),
		deleteRows: (excess) => recordings.bulkDelete(excess),
	});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	stop();
	vi.restoreAllMocks();
});

describe('retentionExcess', () => {
	it.each([
		['limit-count', 5, 8, ['c3', 'c2', 'c1']],
		['limit-count', 8, 8, []],
		['limit-count', 0, 2, ['c2', 'c1']],
		['keep-forever', 0, 8, []],
	] as const)('%s with %i of %i captures deletes %j', (strategy, maxCount, count, excess) => {
		const newestFirst = Array.from({ length: count }, (_, i) => `c${count - i}`);
		expect(retentionExcess(newestFirst, strategy, maxCount)).toEqual(excess);
	});
});

describe('retention', () => {
	it('keeps the five newest of eight: the three oldest lose their audio, note and row', async () => {
		add(1, 2, 3, 4, 5, 6, 7, 8);
		settings.set('retention.maxCount', 5);
		settings.set('retention.strategy', 'limit-count');
		await settle();
		expect(ids()).toEqual(['c4', 'c5', 'c6', 'c7', 'c8']);
		expect(files()).toEqual(['c4', 'c5', 'c6', 'c7', 'c8'].flatMap((id) => [`${id}.md`, `${id}.wav`]));
	});

	it('with a limit of 0 deletes every capture, also those added later', async () => {
		add(1, 2);
		settings.set('retention.maxCount', 0);
		settings.set('retention.strategy', 'limit-count');
		await settle();
		expect(ids()).toEqual([]);
		add(3);
		await settle();
		expect(ids()).toEqual([]);
		expect(files()).toEqual([]);
	});

	it('switching back to keep-forever deletes nothing more and brings nothing back', async () => {
		add(1, 2, 3);
		settings.set('retention.maxCount', 2);
		settings.set('retention.strategy', 'limit-count');
		await settle();
		settings.set('retention.strategy', 'keep-forever');
		add(4, 5);
		await settle();
		expect(ids()).toEqual(['c2', 'c3', 'c4', 'c5']);
	});

	it('keeps the rows of captures whose files could not be deleted', async () => {
		add(1, 2, 3);
		bridge.refuse('delete_files_in_directory');
		settings.set('retention.maxCount', 1);
		settings.set('retention.strategy', 'limit-count');
		await settle();
		expect(ids()).toEqual(['c1', 'c2', 'c3']);
		expect(console.warn).toHaveBeenCalledWith(
			'[Retention] captures kept, their files could not be deleted:',
			'Failed to write to blob store: Command delete_files_in_directory not allowed by ACL',
		);
	});

	it('deletes the oldest by instant: a later time with an offset is older than an earlier UTC time', async () => {
		for (const [id, recordedAt] of [
			['paris', '2026-01-05T10:30:00+01:00'],
			['utc', '2026-01-05T09:45:00.000Z'],
		]) {
			recordings.set({ ...capture(0), id, recordedAt });
			disk.put(FOLDER, `${id}.wav`, 'RIFF');
		}
		settings.set('retention.maxCount', 1);
		settings.set('retention.strategy', 'limit-count');
		await settle();
		expect(ids()).toEqual(['utc']);
		expect(files()).toEqual(['utc.wav']);
	});

	it('stops following when stopped', async () => {
		stop();
		add(1, 2);
		settings.set('retention.maxCount', 0);
		settings.set('retention.strategy', 'limit-count');
		await settle();
		expect(ids()).toEqual(['c1', 'c2']);
	});
});
