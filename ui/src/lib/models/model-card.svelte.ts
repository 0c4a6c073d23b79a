// The state of one model card and its operations: refresh, download,
// activate and delete. Notices go straight to the toast area.
import { extractErrorMessage } from '$lib/native/errors';
import { deviceConfig } from '$lib/stores';
import { settings } from '$lib/stores';
import { services } from '$lib/services';
import { findCatalogueModel, type CatalogueModel } from './catalogue';
import { createFolder, downloadFile, isModelDownloaded, joinPath, modelDestinationPath, removeModel } from './model-files';

export type ModelCardState =
	| { type: 'not-downloaded' }
	| { type: 'downloading'; progress: number; queued?: boolean }
	| { type: 'ready' }
	| { type: 'active' };

export function modelPathKey(model: CatalogueModel) {
	return `transcription.${model.engine}.modelPath` as const;
}

export class ModelCard {
	state = $state<ModelCardState>({ type: 'not-downloaded' });
	// The download under way: aborting it cancels the download.
	private transfer = new AbortController();
	private running: Promise<void> = Promise.resolve();

	constructor(readonly model: CatalogueModel) {}

	private isActive(path: string): boolean {
		const configured = deviceConfig.get(modelPathKey(this.model));
		if (settings.get('transcription.service') !== this.model.engine) return false;
		if (configured === path) return true;
		return this.model.engine === 'whispercpp' && findCatalogueModel(configured)?.id === this.model.id;
	}

	// A card that is downloading keeps its bar: its files are half written,
	// and a Download button now would start a second download.
	async refresh(): Promise<void> {
		let next: ModelCardState;
		try {
			const path = await modelDestinationPath(this.model);
			if (!(await isModelDownloaded(this.model, path))) next = { type: 'not-downloaded' };
			else next = { type: this.isActive(path) ? 'active' : 'ready' };
		} catch {
			next = { type: 'not-downloaded' };
		}
		if (this.state.type !== 'downloading') this.state = next;
	}

	// Stores the model's path, then its engine. A path that could not be
	// stored selects nothing: the notice says so and the answer is false.
	private async select(): Promise<boolean> {
		try {
			const written = deviceConfig.set(modelPathKey(this.model), await modelDestinationPath(this.model));
			if (written.error !== null) throw written.error;
		} catch (error) {
			console.error('Activation failed:', error);
			services.toast.show({ variant: 'error', title: 'Failed to activate model', description: extractErrorMessage(error) });
			return false;
		}
		settings.set('transcription.service', this.model.engine);
		services.toast.show({ variant: 'success', title: 'Model activated' });
		return true;
	}

	async activate(): Promise<void> {
		if (await this.select()) this.state = { type: 'active' };
	}

	async download(): Promise<void> {
		if (this.state.type === 'downloading') return;
		this.state = { type: 'downloading', progress: 0 };
		this.transfer = new AbortController();
		this.running = this.fetchAndActivate(this.transfer.signal);
		await this.running;
	}

	private async fetchAndActivate(signal: AbortSignal): Promise<void> {
		try {
			const path = await modelDestinationPath(this.model);
			// Files on disk that could not be activated leave the card ready.
			if (await isModelDownloaded(this.model, path)) {
				if (!this.isActive(path) && !(await this.select())) return void (this.state = { type: 'ready' });
				this.state = { type: 'active' };
				services.toast.show({ variant: 'success', title: 'Model already downloaded and activated' });
				return;
			}
			await this.fetchFiles(path, signal);
			signal.throwIfAborted();
			if (!(await this.select())) return void (this.state = { type: 'ready' });
			this.state = { type: 'active' };
			services.toast.show({ variant: 'success', title: 'Model downloaded and activated successfully' });
		} catch (error) {
			if (signal.aborted) return this.discard();
			console.error('Download failed:', error);
			services.toast.show({
				variant: 'error',
				title: 'Failed to download model',
				description: extractErrorMessage(error),
			});
			this.state = { type: 'not-downloaded' };
		}
	}

	private setProgress(progress: number): void {
		if (this.state.type === 'downloading') this.state = { type: 'downloading', progress };
	}

	private setQueued(queued: boolean): void {
		if (this.state.type === 'downloading') this.state = { ...this.state, queued };
	}

	private async fetchFiles(path: string, signal: AbortSignal): Promise<void> {
		const model = this.model;
		const watch = (onProgress: (percent: number) => void) => ({
			onProgress,
			onQueued: (queued: boolean) => this.setQueued(queued),
			signal,
		});
		if (model.engine === 'whispercpp') {
			await downloadFile(model.file.url, path, watch((percent) => this.setProgress(percent)));
			return;
		}
		// One bar across all files, each weighted by its size; rounding
		// would show 100 while the small last files are still to come.
		await createFolder(path);
		let finished = 0;
		for (const file of model.files) {
			await downloadFile(
				file.url,
				await joinPath(path, file.filename),
				watch((percent) => {
					const done = finished + (file.sizeBytes * percent) / 100;
					const shown = Math.round((done / model.sizeBytes) * 100);
					this.setProgress(done < model.sizeBytes ? Math.min(shown, 99) : shown);
				}),
			);
			finished += file.sizeBytes;
		}
	}

	// The model's files go, and the configured path when it names them.
	private async deleteFiles(): Promise<void> {
		const path = await modelDestinationPath(this.model);
		await removeModel(path);
		const key = modelPathKey(this.model);
		if (deviceConfig.get(key) === path) deviceConfig.set(key, '');
	}

	// A cancelled download leaves none of its files: the card offers
	// Download again.
	private async discard(): Promise<void> {
		try {
			await this.deleteFiles();
		} catch (error) {
			console.warn('[ModelCard] removing a cancelled download failed:', error);
		}
		this.state = { type: 'not-downloaded' };
	}

	// Deleting a card that is downloading cancels the download.
	async remove(): Promise<void> {
		if (this.state.type === 'downloading') {
			this.transfer.abort();
			return this.running;
		}
		try {
			await this.deleteFiles();
			this.state = { type: 'not-downloaded' };
			services.toast.show({ variant: 'success', title: 'Model deleted' });
		} catch (error) {
			services.toast.show({
				variant: 'error',
				title: 'Failed to delete model',
				description: extractErrorMessage(error),
			});
		}
	}
}
