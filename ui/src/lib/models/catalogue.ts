// The fixed catalogue of speech models the user can download, and the rules
// that name a configured model path and judge a file on disk by its size.
import addresses from './download-addresses.json';

export type ModelEngine = 'whispercpp' | 'parakeet';

export interface WhisperModelEntry {
	id: string;
	name: string;
	description: string;
	size: string;
	sizeBytes: number;
	engine: 'whispercpp';
	file: { url: string; filename: string };
}

export interface ParakeetModelFile {
	url: string;
	filename: string;
	sizeBytes: number;
}

export interface ParakeetModelEntry {
	id: string;
	name: string;
	description: string;
	size: string;
	sizeBytes: number;
	engine: 'parakeet';
	directoryName: string;
	files: ParakeetModelFile[];
}

export type CatalogueModel = WhisperModelEntry | ParakeetModelEntry;

function whisper(
	id: keyof typeof addresses.whisper,
	name: string,
	description: string,
	size: string,
	sizeBytes: number,
): WhisperModelEntry {
	return {
		id,
		name,
		description,
		size,
		sizeBytes,
		engine: 'whispercpp',
		file: { url: addresses.whisper[id], filename: `ggml-${id}.bin` },
	};
}

export const WHISPER_MODELS: readonly WhisperModelEntry[] = [
	whisper(
		'base',
		'Multilingual (Base)',
		'Multilingual · Hindi, Tamil, Indian Languages & 90+ more · 148 MB',
		'148 MB',
		147951465,
	),
	whisper(
		'large-v3-turbo',
		'Multilingual (Large v3 Turbo)',
		'Multilingual · Maximum accuracy for Indic/Asian scripts · Fast Turbo architecture · 1.6 GB',
		'1.6 GB',
		1624555275,
	),
	whisper(
		'small',
		'Multilingual (Better)',
		'Multilingual · High accuracy for Indian languages & native scripts · 488 MB',
		'473 MB',
		473052788,
	),
	whisper('base.en', 'English Balanced (base.en)', 'English-only · Fast & Balanced · 148 MB', '148 MB', 147951465),
	whisper('small.en', 'English Better (small.en)', 'English-only · High accuracy · 488 MB', '488 MB', 487601967),
	whisper('tiny.en', 'English Fast (tiny.en)', 'English-only · Ultra fast · 78 MB', '78 MB', 77704715),
];

const PARAKEET_ID = 'parakeet-tdt-0.6b-v3-int8';
const parakeetAddresses = addresses.parakeet[PARAKEET_ID];
const parakeetFiles: ParakeetModelFile[] = (
	[
		['config.json', 97],
		['decoder_joint-model.int8.onnx', 18202004],
		['encoder-model.int8.onnx', 652183999],
		['nemo128.onnx', 139764],
		['vocab.txt', 93939],
	] as const
).map(([filename, sizeBytes]) => ({ url: parakeetAddresses[filename], filename, sizeBytes }));

export const PARAKEET_MODELS: readonly ParakeetModelEntry[] = [
	{
		id: PARAKEET_ID,
		name: 'Parakeet TDT 0.6B v3 (INT8)',
		description: 'Fast and accurate NVIDIA NeMo model',
		size: '~670 MB',
		sizeBytes: 670619803,
		engine: 'parakeet',
		directoryName: PARAKEET_ID,
		files: parakeetFiles,
	},
];

// A file counts as complete at nine tenths of its catalogue size, as the
// native model-file check judges it.
export function isModelSizeReady(actualBytes: number, expectedBytes: number): boolean {
	return actualBytes >= expectedBytes * 0.9;
}

// The name a model has on disk: the Whisper file or the Parakeet folder.
export function modelStorageName(model: CatalogueModel): string {
	return model.engine === 'whispercpp' ? model.file.filename : model.directoryName;
}

// The catalogue row whose file or folder the path names: the whole last
// component, so "my-ggml-base.bin" picked by hand is no catalogue model.
export function findCatalogueModel(modelPath: string): CatalogueModel | undefined {
	if (!modelPath) return undefined;
	return [...WHISPER_MODELS, ...PARAKEET_MODELS].find((model) => {
		const name = modelStorageName(model);
		return modelPath === name || modelPath.endsWith(`/${name}`) || modelPath.endsWith(`\\${name}`);
	});
}

// The last component of a path, whichever separator it uses.
export function lastPathComponent(path: string): string {
	return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

export const customModelLabel = (modelPath: string) => `Custom: ${lastPathComponent(modelPath)}`;

// What an engine's configured path names: a row of that engine's catalogue,
// a model picked by hand (never shown as a catalogue row), or nothing.
export type ConfiguredModel =
	| { kind: 'none' }
	| { kind: 'catalogue'; model: CatalogueModel }
	| { kind: 'custom'; label: string };

export function configuredModel(engine: ModelEngine, modelPath: string): ConfiguredModel {
	if (modelPath.trim() === '') return { kind: 'none' };
	const model = findCatalogueModel(modelPath);
	if (model?.engine === engine) return { kind: 'catalogue', model };
	return { kind: 'custom', label: customModelLabel(modelPath) };
}

export interface Recommendation {
	modelId: string;
	badge: string;
	// Shown on every other card.
	slowNote?: string;
}

// On x86-64 the smallest English model is the one that keeps up; the texts
// about Intel Macs only make sense on macOS.
export function recommendation(targetArch: string, platformName: string): Recommendation {
	if (targetArch !== 'x86_64') return { modelId: 'base.en', badge: 'Recommended' };
	if (platformName !== 'macos') return { modelId: 'tiny.en', badge: 'Recommended' };
	return { modelId: 'tiny.en', badge: 'Recommended for Intel', slowNote: 'May feel slow on Intel Macs' };
}
