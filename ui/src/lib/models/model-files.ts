// The model files on disk: where a catalogue model goes, whether it is
// complete, downloading one file with progress, and removing a model.
import { invoke, listen } from '$lib/native/bridge';
import { exists, mkdir, remove, stat } from '$lib/native/plugins/fs';
import { join } from '$lib/native/plugins/path';
import { PATHS } from '$lib/constants/paths';
import { isModelSizeReady, modelStorageName, type CatalogueModel, type ParakeetModelEntry } from './catalogue';

interface ModelFileCheck {
	exists: boolean;
	sizeBytes: number;
	isValid: boolean;
}

interface DownloadProgress {
	progress: number;
	downloaded_bytes: number;
	total_bytes: number;
}

const megabytes = (bytes: number) => Math.round(bytes / 1_000_000);

export const joinPath = join;

export const createFolder = (path: string) => mkdir(path, { recursive: true });

// The Whisper file or the Parakeet folder of a model. Only a download
// creates folders: showing or checking a card leaves the disk as it is.
export async function modelDestinationPath(model: CatalogueModel): Promise<string> {
	const folder = await (model.engine === 'whispercpp' ? PATHS.MODELS.WHISPER() : PATHS.MODELS.PARAKEET());
	return joinPath(folder, modelStorageName(model));
}

async function fileSizeReady(path: string, expectedBytes: number, label: string): Promise<boolean> {
	if (!(await exists(path))) return false;
	const { size } = await stat(path);
	if (isModelSizeReady(size, expectedBytes)) return true;
	console.warn(`${label}: ${megabytes(size)}MB, expected ~${megabytes(expectedBytes)}MB`);
	return false;
}

async function parakeetComplete(model: ParakeetModelEntry, folder: string): Promise<boolean> {
	if (!(await exists(folder)) || !(await stat(folder)).isDirectory) return false;
	for (const file of model.files) {
		const label = `[ModelCard] ${model.engine} file ${file.filename} appears incomplete`;
		if (!(await fileSizeReady(await joinPath(folder, file.filename), file.sizeBytes, label))) return false;
	}
	return true;
}

// Whether the model at `path` is complete. Throws when the files cannot be
// read at all.
export async function isModelDownloaded(model: CatalogueModel, path: string): Promise<boolean> {
	if (model.engine === 'parakeet') return parakeetComplete(model, path);
	try {
		const check = await invoke<ModelFileCheck>('check_local_model_file', {
			filePath: path,
			expectedSizeBytes: model.sizeBytes,
		});
		return check.isValid;
	} catch (error) {
		console.warn('[ModelCard] check_local_model_file failed:', error);
		return fileSizeReady(path, model.sizeBytes, 'Model file appears corrupted');
	}
}

// Seven base-36 characters, as unlikely to repeat as the cards need.
function progressEventName(): string {
	const digits = Array.from(crypto.getRandomValues(new Uint8Array(7)), (byte) => (byte % 36).toString(36));
	return `download-progress-${digits.join('')}`;
}

export interface DownloadWatch {
	// Each whole percent the native side announces.
	onProgress: (percent: number) => void;
	// Whether the download waits for its turn behind others (true) or has
	// started (false).
	onQueued?: (waits: boolean) => void;
	// Aborting it cancels the download: the call then fails.
	signal?: AbortSignal;
}

// Downloads one file. The listeners are removed however the call ends.
export async function downloadFile(url: string, filePath: string, watch: DownloadWatch) {
	const { onProgress, onQueued, signal } = watch;
	const eventId = progressEventName();
	const unlisten = [await listen<DownloadProgress>(eventId, (event) => onProgress(event.payload.progress))];
	try {
		unlisten.push(await listen<boolean>(`${eventId}:queued`, (event) => onQueued?.(event.payload)));
		// Checked in the same turn as the call goes out, so a cancel sent
		// after this always finds the download.
		signal?.throwIfAborted();
		const download = invoke('download_model_file', { url, filePath, eventId });
		const cancel = () =>
			void invoke('cancel_model_download', { filePath }).catch((error) =>
				console.warn('[ModelCard] cancel_model_download failed:', error),
			);
		signal?.addEventListener('abort', cancel, { once: true });
		try {
			await download;
		} finally {
			signal?.removeEventListener('abort', cancel);
		}
	} finally {
		for (const stop of unlisten) await stop();
	}
}

export async function removeModel(path: string): Promise<void> {
	if (await exists(path)) await remove(path, { recursive: true });
}
