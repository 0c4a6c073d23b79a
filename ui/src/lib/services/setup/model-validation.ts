// Whether the configured model is on disk and whole, before the first
// dictation relies on it. Catalogue models are judged by their sizes; a
// model the user picked by hand only by being there in the right form.
import { fs, path } from '$lib/native/plugins';
import { isModelSizeReady, type CatalogueModel } from '$lib/models/catalogue';
import type { ModelEngine } from '$lib/models/catalogue';

export interface ModelValidation {
	ok: boolean;
	reason: string | null;
	size?: number;
	expectedSize?: number;
}

const valid: ModelValidation = { ok: true, reason: null };
const invalid = (reason: string, sizes: { size?: number; expectedSize?: number } = {}): ModelValidation => ({
	ok: false,
	reason,
	...sizes,
});

export async function validateModel(
	modelPath: string,
	model: CatalogueModel | undefined,
	engine: ModelEngine,
): Promise<ModelValidation> {
	if (modelPath === '') return invalid('No local model is selected.');
	if (!(await fs.exists(modelPath))) return invalid('The selected model path does not exist.');
	const info = await fs.stat(modelPath);
	const kind = model?.engine ?? engine;
	if (kind === 'whispercpp') {
		if (!info.isFile) return invalid('Expected a model file but found a directory.');
		if (model?.engine === 'whispercpp' && !isModelSizeReady(info.size, model.sizeBytes))
			return invalid('The selected Whisper model file looks incomplete.', {
				size: info.size,
				expectedSize: model.sizeBytes,
			});
		return valid;
	}
	if (!info.isDirectory) return invalid('Expected a directory for this model but found a file.');
	if (model?.engine !== 'parakeet') return valid;
	for (const file of model.files) {
		const filePath = await path.join(modelPath, file.filename);
		if (!(await fs.exists(filePath))) return invalid(`Missing model file: ${file.filename}`);
		const { size } = await fs.stat(filePath);
		if (!isModelSizeReady(size, file.sizeBytes))
			return invalid(`Incomplete model file: ${file.filename}`, { size, expectedSize: file.sizeBytes });
	}
	return valid;
}
