import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { deviceConfig } from '$lib/stores';
import { settings } from '$lib/stores';
import { services } from '$lib/services';
import type { CatalogueModel } from './catalogue';
import {
	PARAKEET_DIR,
	WHISPER_DIR,
	fakeDisk,
	parakeet,
	parakeetPath,
	whisperModel,
} from '$lib/testing/fake-model-disk';
import { ModelCard } from './model-card.svelte';

let shown: MockInstance<typeof services.toast.show>;
const toasts = () =>
	shown.mock.calls.map(([t]) => `${t.variant}: ${t.title}${t.description ? ` (${t.description})` : ''}`);

let fake: FakeBridge;
let disk: ReturnType<typeof fakeDisk>;

beforeEach(() => {
	fake = installFakeBridge();
	disk = fakeDisk(fake);
	settings.set('transcription.service', 'parakeet');
	deviceConfig.set('transcription.whispercpp.modelPath', '');
	deviceConfig.set('transcription.parakeet.modelPath', '');
	shown = vi.spyOn(services.toast, 'show');
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	vi.restoreAllMocks();
});

async function refreshed(model: CatalogueModel) {
	const card = new ModelCard(model);
	await card.refresh();
	return card.state.type;
}

describe('refresh', () => {
	it('judges each card by its files, the engine and the configured path', async () => {
		disk.put(`${WHISPER_DIR}/ggml-base.en.bin`, 147951465);
		disk.put(`${WHISPER_DIR}/ggml-base.bin`, 147951465);
		disk.put(`${WHISPER_DIR}/ggml-small.bin`, 100);
		settings.set('transcription.service', 'whispercpp');
		deviceConfig.set('transcription.whispercpp.modelPath', '/Users/x/Downloads/ggml-base.en.bin');
		expect(await refreshed(whisperModel('base.en'))).toBe('active');
		expect(await refreshed(whisperModel('base'))).toBe('ready');
		expect(await refreshed(whisperModel('small'))).toBe('not-downloaded');
		expect(await refreshed(whisperModel('tiny.en'))).toBe('not-downloaded');
		// A file picked by hand is not the catalogue's, whatever it ends in.
		deviceConfig.set('transcription.whispercpp.modelPath', '/x/my-ggml-base.en.bin');
		expect(await refreshed(whisperModel('base.en'))).toBe('ready');
		deviceConfig.set('transcription.whispercpp.modelPath', '/Users/x/Downloads/ggml-base.en.bin');
		// Another engine selected: the Whisper card is only downloaded.
		settings.set('transcription.service', 'parakeet');
		expect(await refreshed(whisperModel('base.en'))).toBe('ready');
	});

	it('creates no folder by showing or checking a card', async () => {
		for (const model of [whisperModel('base'), parakeet]) expect(await refreshed(model)).toBe('not-downloaded');
		disk.put(`${WHISPER_DIR}/ggml-base.bin`, 147951465);
		expect(await refreshed(whisperModel('base'))).toBe('ready');
		expect(fake.callsOf('plugin:fs|mkdir')).toEqual([]);
		expect(disk.entries.has(PARAKEET_DIR)).toBe(false);
	});

	it('asks the native check and falls back to the file size when it fails', async () => {
		disk.put(`${WHISPER_DIR}/ggml-tiny.en.bin`, 77704715);
		expect(await refreshed(whisperModel('tiny.en'))).toBe('ready');
		expect(fake.callsOf('check_local_model_file')[0]).toEqual({
			filePath: `${WHISPER_DIR}/ggml-tiny.en.bin`,
			expectedSizeBytes: 77704715,
		});
		fake.reject('check_local_model_file', 'Failed to read file metadata: gone');
		expect(await refreshed(whisperModel('tiny.en'))).toBe('ready');
		disk.put(`${WHISPER_DIR}/ggml-tiny.en.bin`, 1_000_000);
		expect(await refreshed(whisperModel('tiny.en'))).toBe('not-downloaded');
		expect(console.warn).toHaveBeenCalledWith('Model file appears corrupted: 1MB, expected ~78MB');
	});

	it('takes the Parakeet folder as complete only with every file in it', async () => {
		disk.putParakeet('vocab.txt');
		expect(await refreshed(parakeet)).toBe('not-downloaded');
		disk.putParakeet();
		expect(await refreshed(parakeet)).toBe('ready');
		deviceConfig.set('transcription.parakeet.modelPath', parakeetPath);
		expect(await refreshed(parakeet)).toBe('active');
		disk.put(`${parakeetPath}/encoder-model.int8.onnx`, 1000);
		expect(await refreshed(parakeet)).toBe('not-downloaded');
	});

	it('shows a card it cannot judge as not downloaded', async () => {
		fake.reject('plugin:path|resolve_directory', 'no data folder');
		expect(await refreshed(whisperModel('base'))).toBe('not-downloaded');
	});
});

describe('download', () => {
	it('fetches a Whisper file with progress, then activates it', async () => {
		const card = disk.watch(new ModelCard(whisperModel('small.en')));
		await card.download();
		const path = `${WHISPER_DIR}/ggml-small.en.bin`;
		expect(fake.callsOf('download_model_file')).toEqual([
			{ url: whisperModel('small.en').file.url, filePath: path, eventId: expect.stringMatching(/^download-progress-[0-9a-z]{7}$/) },
		]);
		expect(disk.seen).toEqual(['downloading 0', 'downloading 50', 'downloading 100']);
		expect(card.state.type).toBe('active');
		expect(deviceConfig.get('transcription.whispercpp.modelPath')).toBe(path);
		expect(settings.get('transcription.service')).toBe('whispercpp');
		expect(toasts()).toContain('success: Model downloaded and activated successfully');
		const eventId = fake.callsOf('download_model_file')[0].eventId as string;
		expect(fake.listenerCount(eventId)).toBe(0);
	});

	it('runs one Parakeet bar across the files, weighted by their sizes', async () => {
		const card = new ModelCard(parakeet);
		const seen: number[] = [];
		fake.handle('download_model_file', ({ filePath, eventId }: Record<string, unknown>) => {
			const file = parakeet.files.find((f) => (filePath as string).endsWith(`/${f.filename}`))!;
			for (const progress of [0, 100]) {
				fake.fire(eventId as string, { progress, downloaded_bytes: 0, total_bytes: file.sizeBytes });
				if (card.state.type === 'downloading') seen.push(card.state.progress);
			}
			disk.put(filePath as string, file.sizeBytes);
			return null;
		});
		await card.download();
		const files = fake.callsOf('download_model_file').map((c) => (c.filePath as string).slice(parakeetPath.length + 1));
		expect(files).toEqual(parakeet.files.map((f) => f.filename));
		// config.json and the decoder done: 18,202,101 of 670,619,803 bytes;
		// 100 only once vocab.txt is in.
		expect(seen).toEqual([0, 0, 0, 3, 3, 99, 99, 99, 99, 100]);
		expect(disk.entries.get(parakeetPath)).toBe('folder');
		expect(card.state.type).toBe('active');
		expect(deviceConfig.get('transcription.parakeet.modelPath')).toBe(parakeetPath);
	});

	it('a failure leaves the card not downloaded with the native message', async () => {
		fake.handle('download_model_file', ({ eventId }: Record<string, unknown>) => {
			fake.fire(eventId as string, { progress: 40, downloaded_bytes: 4, total_bytes: 10 });
			throw 'Download failed with status: 404 Not Found';
		});
		const card = new ModelCard(whisperModel('tiny.en'));
		await card.download();
		expect(card.state.type).toBe('not-downloaded');
		expect(toasts()).toEqual(['error: Failed to download model (Download failed with status: 404 Not Found)']);
		expect(deviceConfig.get('transcription.whispercpp.modelPath')).toBe('');
		expect(fake.listenerCount(fake.callsOf('download_model_file')[0].eventId as string)).toBe(0);
	});

	it('activates a model that is already there without fetching it', async () => {
		disk.put(`${WHISPER_DIR}/ggml-base.bin`, 147951465);
		const card = new ModelCard(whisperModel('base'));
		await card.download();
		expect(fake.callsOf('download_model_file')).toEqual([]);
		expect(card.state.type).toBe('active');
		expect(deviceConfig.get('transcription.whispercpp.modelPath')).toBe(`${WHISPER_DIR}/ggml-base.bin`);
		expect(toasts()).toContain('success: Model already downloaded and activated');
	});

	it('neither a second download nor a refresh interrupts a download', async () => {
		let finish!: () => void;
		fake.handle('download_model_file', () => new Promise<null>((resolve) => (finish = () => resolve(null))));
		const card = new ModelCard(whisperModel('tiny.en'));
		const first = card.download();
		await vi.waitFor(() => expect(fake.callsOf('download_model_file')).toHaveLength(1));
		await card.download();
		// Another model chosen meanwhile: the bar stays.
		await card.refresh();
		expect(card.state.type).toBe('downloading');
		finish();
		await first;
		expect(fake.callsOf('download_model_file')).toHaveLength(1);
	});
});

describe('cancel', () => {
	it('deleting a downloading card cancels the file under way and removes what came before it', async () => {
		const card = new ModelCard(parakeet);
		const [first, second] = parakeet.files;
		// The first file arrives; the second hangs until it is cancelled.
		fake.handle('download_model_file', ({ filePath }: Record<string, unknown>) => {
			const path = filePath as string;
			if (!path.endsWith(`/${first.filename}`)) return new Promise((_, reject) => disk.held.set(path, reject));
			disk.put(path, first.sizeBytes);
			return null;
		});
		const download = card.download();
		await vi.waitFor(() => expect(disk.held.size).toBe(1));
		expect(card.state.type).toBe('downloading');
		await card.remove();
		await download;

		expect(fake.callsOf('cancel_model_download')).toEqual([{ filePath: `${parakeetPath}/${second.filename}` }]);
		expect(fake.callsOf('download_model_file')).toHaveLength(2);
		expect(card.state.type).toBe('not-downloaded');
		expect([...disk.entries.keys()].filter((p) => p.startsWith(parakeetPath))).toEqual([]);
		expect(deviceConfig.get('transcription.parakeet.modelPath')).toBe('');
		expect(toasts()).toEqual([]);
	});

	it('a card deleted before its call goes out sends no download at all', async () => {
		disk.hold();
		const card = new ModelCard(whisperModel('tiny.en'));
		const download = card.download();
		await card.remove();
		await download;
		expect(fake.callsOf('download_model_file')).toEqual([]);
		expect(card.state.type).toBe('not-downloaded');
		expect(toasts()).toEqual([]);
	});

	it('shows a download waiting for its turn as queued until it starts', async () => {
		const card = new ModelCard(whisperModel('tiny.en'));
		const seen: string[] = [];
		const note = () => {
			if (card.state.type === 'downloading') seen.push(card.state.queued ? 'queued' : `${card.state.progress}%`);
		};
		fake.handle('download_model_file', ({ filePath, eventId }: Record<string, unknown>) => {
			for (const [event, payload] of [
				[`${eventId}:queued`, true],
				[`${eventId}:queued`, false],
				[eventId, { progress: 50, downloaded_bytes: 5, total_bytes: 10 }],
			] as const) {
				fake.fire(event as string, payload);
				note();
			}
			disk.put(filePath as string, whisperModel('tiny.en').sizeBytes);
			return null;
		});
		await card.download();
		expect(seen).toEqual(['queued', '0%', '50%']);
		const eventId = fake.callsOf('download_model_file')[0].eventId as string;
		expect(fake.listenerCount(`${eventId}:queued`)).toBe(0);
	});
});

describe('delete', () => {
	it('clears the configured path only when it is this copy', async () => {
		const catalogueCopy = `${WHISPER_DIR}/ggml-base.en.bin`;
		for (const [configured, after] of [
			[catalogueCopy, ''],
			['/Users/x/Downloads/ggml-base.en.bin', '/Users/x/Downloads/ggml-base.en.bin'],
		]) {
			disk.put(catalogueCopy, 147951465);
			settings.set('transcription.service', 'whispercpp');
			deviceConfig.set('transcription.whispercpp.modelPath', configured);
			const card = new ModelCard(whisperModel('base.en'));
			await card.refresh();
			expect(card.state.type).toBe('active');
			await card.remove();
			expect(card.state.type).toBe('not-downloaded');
			expect(disk.entries.has(catalogueCopy)).toBe(false);
			expect(deviceConfig.get('transcription.whispercpp.modelPath')).toBe(after);
		}
		expect(toasts()).toEqual(['success: Model deleted', 'success: Model deleted']);
	});

	it('removes the Parakeet folder with its files; a failure keeps the state', async () => {
		disk.putParakeet();
		const card = new ModelCard(parakeet);
		await card.refresh();
		fake.reject('plugin:fs|remove', 'failed to remove directory');
		await card.remove();
		expect(card.state.type).toBe('ready');
		expect(toasts()).toEqual(['error: Failed to delete model (failed to remove directory)']);
		fake.handle('plugin:fs|remove', disk.remove);
		await card.remove();
		expect([...disk.entries.keys()].filter((p) => p.startsWith(parakeetPath))).toEqual([]);
	});
});
