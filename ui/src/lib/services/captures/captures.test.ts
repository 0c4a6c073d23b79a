import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deviceConfig, velloria } from '$lib/stores';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { installFakeCaptureDisk, type FakeCaptureDisk } from '$lib/testing/fake-capture-folder';
import { followCaptureRetention, startCaptureMirror } from '.';

let bridge: FakeBridge;
let disk: FakeCaptureDisk;
const stops: (() => void)[] = [];
const start = (run: () => () => void) => stops.push(run());

function window(label: string) {
	bridge = installFakeBridge({ label });
	disk = installFakeCaptureDisk(bridge);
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
		start(startCaptureMirror);
		start(followCaptureRetention);
		await velloria.idb.whenLoaded;
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(bridge.calls).toEqual([]);
	});

	it.each([
		['the recordings folder', null, '/data/recordings'],
		['the recordings folder for a blank setting', '  ', '/data/recordings'],
		['the configured output folder', '/home/me/Dictations', '/home/me/Dictations'],
	])('the main window reads and writes %s', async (_, configured, folder) => {
		window('main');
		deviceConfig.set('recording.native.outputFolder', configured);
		const id = `c${Math.random().toString(36).slice(2)}`;
		disk.put(folder, `${id}.wav`, 'RIFF');
		start(startCaptureMirror);
		await vi.waitFor(() => expect(disk.read(folder, `${id}.md`)).toContain(`id: ${id}`));
		expect(velloria.tables.recordings.has(id)).toBe(true);
	});
});
