import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notificationLog } from '$lib/services/notification-log.svelte';
import { capturesFolder, deviceConfig, recordings, settings } from '$lib/stores';
import { createWorkspace, type Workspace } from '$lib/stores/workspace';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeCaptureDisk, type FakeCaptureDisk } from '$lib/testing/fake-capture-folder';
import { followCaptureRetention, windowCaptureMirror } from '.';

let bridge: FakeBridge;
let disk: FakeCaptureDisk;
const stops: (() => void)[] = [];
const start = (run: () => () => void) => stops.push(run());

function window(label: string) {
	bridge = installFakeBridge({ label });
	disk = installFakeCaptureDisk(bridge);
}

// The workspace as the window's modules make it, under a name of its own.
function workspace(): Workspace {
	const made = createWorkspace({ name: `captures-${Math.random()}`, recordingsFs: windowCaptureMirror(capturesFolder) });
	stops.push(() => made.destroy());
	return made;
}

beforeEach(() => vi.spyOn(console, 'info').mockImplementation(() => {}));
afterEach(() => {
	for (const stop of stops.splice(0)) stop();
	deviceConfig.set('recording.native.outputFolder', null);
	vi.restoreAllMocks();
});

describe('the window captures run in', () => {
	it('the overlay neither mirrors nor applies retention', async () => {
		window('overlay');
		disk.put('/data/recordings', 'a.wav', 'RIFF');
		const overlay = workspace();
		start(followCaptureRetention);
		await overlay.whenReady;
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(overlay.recordingsFs).toBeNull();
		expect(bridge.calls).toEqual([]);
	});

	it.each([
		['the recordings folder', null, '/data/recordings'],
		['the recordings folder for a blank setting', '  ', '/data/recordings'],
		['the configured output folder', '/home/me/Dictations', '/home/me/Dictations'],
	])('the main window reads and writes %s', async (_, configured, folder) => {
		window('main');
		deviceConfig.set('recording.native.outputFolder', configured);
		disk.put(folder, 'c1.wav', 'RIFF');
		const main = workspace();
		await vi.waitFor(() => expect(disk.read(folder, 'c1.md')).toContain('id: c1'));
		expect(main.tables.recordings.has('c1')).toBe(true);
	});

	it('whenReady waits for the mirror to hydrate the table', async () => {
		window('main');
		disk.put('/data/recordings', 'c1.wav', 'RIFF');
		let list!: () => void;
		const listing = new Promise<void>((resolve) => (list = resolve));
		bridge.handle('plugin:fs|read_dir', async () => {
			await listing;
			return [{ name: 'c1.wav', isDirectory: false, isFile: true, isSymlink: false }];
		});
		const main = workspace();
		let ready = false;
		void main.whenReady.then(() => (ready = true));
		await main.idb.whenLoaded;
		await new Promise((resolve) => setTimeout(resolve, 20));
		expect(ready).toBe(false);
		list();
		await main.whenReady;
		expect(main.tables.recordings.get('c1').data).toMatchObject({ title: 'Audio Recording', transcriptionStatus: 'UNPROCESSED' });
	});
});

describe('retention in the main window', () => {
	afterEach(() => {
		settings.set('retention.strategy', 'keep-forever');
		for (const row of recordings.sorted) recordings.delete(row.id);
	});

	it('goes on while the legacy audio database cannot open, and shows that failure once', async () => {
		window('main');
		bridge.handle('plugin:notification|get_active', []);
		bridge.handle('plugin:notification|is_permission_granted', true);
		bridge.handle('plugin:notification|notify', null);
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		vi.spyOn(indexedDB, 'open').mockImplementation(() => {
			throw new DOMException('The operation is insecure.', 'SecurityError');
		});
		const add = (n: number) => {
			const at = new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString();
			recordings.set({ id: `c${n}`, title: 'Recording', recordedAt: at, updatedAt: at, transcript: '', transcriptionStatus: 'DONE', _v: 2 });
			disk.put('/data/recordings', `c${n}.wav`, 'RIFF');
		};
		[1, 2, 3].forEach(add);
		settings.set('retention.maxCount', 1);
		settings.set('retention.strategy', 'limit-count');
		start(followCaptureRetention);
		await vi.waitFor(() => expect(recordings.sorted.map((row) => row.id)).toEqual(['c3']));
		add(4);
		await vi.waitFor(() => expect(recordings.sorted.map((row) => row.id)).toEqual(['c4']));
		expect(disk.names('/data/recordings')).toEqual(['c4.wav']);
		expect(notificationLog.logs.map((entry) => [entry.variant, entry.title, entry.description])).toEqual([
			[
				'warning',
				'Old audio database unavailable',
				'Failed to write to blob store: The operation is insecure. Captures are still removed from the captures folder.',
			],
		]);
	});
});
