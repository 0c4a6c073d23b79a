// A file system behind the path and fs plug-ins and the native model-file
// check, for the model catalogue's tests: paths with sizes (folders have
// none); downloads announce 0, 50 and 100 % and then write the file whole,
// or, once held, hang until they are cancelled.
import { expect } from 'vitest';
import type { FakeBridge } from './fake-bridge';
import { PARAKEET_MODELS, WHISPER_MODELS } from '$lib/models/catalogue';
import type { ModelCard } from '$lib/models/model-card.svelte';

type Args = Record<string, unknown>;

export const DATA = '/data/com.tovra.app';
export const WHISPER_DIR = `${DATA}/models/whisper`;
export const PARAKEET_DIR = `${DATA}/models/parakeet`;
export const whisperModel = (id: string) => WHISPER_MODELS.find((m) => m.id === id)!;
export const parakeet = PARAKEET_MODELS[0];
export const parakeetPath = `${PARAKEET_DIR}/${parakeet.directoryName}`;

export function fakeDisk(fake: FakeBridge) {
	const entries = new Map<string, number | 'folder'>();
	// What the card shows after each progress event.
	const seen: string[] = [];
	let card: ModelCard | undefined;
	const note = () => {
		const state = card?.state;
		if (state) seen.push(state.type === 'downloading' ? `downloading ${state.progress}` : state.type);
	};
	const lookup = (args: Record<string, unknown>) => entries.get(args.path as string);
	fake.handle('plugin:path|resolve_directory', DATA);
	fake.handle('plugin:path|join', ({ paths }: Args) => (paths as string[]).join('/'));
	fake.handle('plugin:fs|mkdir', ({ path }: Args) => void entries.set(path as string, 'folder'));
	fake.handle('plugin:fs|exists', (args: Args) => lookup(args) !== undefined);
	fake.handle('plugin:fs|stat', (args: Args) => {
		const entry = lookup(args);
		if (entry === undefined) throw `failed to get information at path: ${args.path}`;
		return { isFile: entry !== 'folder', isDirectory: entry === 'folder', size: entry === 'folder' ? 4096 : entry };
	});
	const remove = ({ path }: Args) => {
		for (const key of [...entries.keys()]) if (key === path || key.startsWith(`${path}/`)) entries.delete(key);
	};
	fake.handle('plugin:fs|remove', remove);
	fake.handle('check_local_model_file', ({ filePath, expectedSizeBytes }: Args) => {
		const size = entries.get(filePath as string);
		if (typeof size !== 'number') return { exists: false, sizeBytes: 0, isValid: false };
		return { exists: true, sizeBytes: size, isValid: size >= Math.floor(((expectedSizeBytes as number) * 9) / 10) };
	});
	const sizes = new Map([
		...WHISPER_MODELS.map((m) => [m.file.url, m.sizeBytes] as const),
		...parakeet.files.map((f) => [f.url, f.sizeBytes] as const),
	]);
	fake.handle('download_model_file', ({ url, filePath, eventId }: Args) => {
		expect(fake.listenerCount(eventId as string)).toBe(1);
		const total = sizes.get(url as string)!;
		for (const progress of [0, 50, 100]) {
			fake.fire(eventId as string, { progress, downloaded_bytes: (total * progress) / 100, total_bytes: total });
			note();
		}
		entries.set(filePath as string, total);
		return null;
	});
	// The downloads hanging now, by file path.
	const held = new Map<string, (reason: string) => void>();
	fake.handle('cancel_model_download', ({ filePath }: Args) => {
		const cancel = held.get(filePath as string);
		held.delete(filePath as string);
		cancel?.('Download cancelled');
		return cancel !== undefined;
	});
	const hold = () =>
		fake.handle(
			'download_model_file',
			({ filePath }: Args) => new Promise((_, reject) => held.set(filePath as string, reject)),
		);
	const put = (path: string, size: number | 'folder') => entries.set(path, size);
	const putParakeet = (skip?: string) => {
		put(parakeetPath, 'folder');
		for (const file of parakeet.files) if (file.filename !== skip) put(`${parakeetPath}/${file.filename}`, file.sizeBytes);
	};
	return {
		entries,
		held,
		hold,
		put,
		putParakeet,
		remove,
		seen,
		watch(watched: ModelCard) {
			card = watched;
			return watched;
		},
	};
}

