// The local transcription engines the user can choose from, and what each
// one supports. The capability table's keys are the allowed values of the
// "transcription.service" setting.

export type TranscriptionServiceId = 'whispercpp' | 'parakeet';

export interface TranscriptionService {
	id: TranscriptionServiceId;
	name: string;
	/** The engine's logo, an inline SVG document. */
	icon: string;
	/** The logo is drawn in black and needs inverting on a dark theme. */
	invertInDarkMode: boolean;
	description: string;
	/** The device-configuration key holding the engine's model path. */
	modelPathField: string;
	location: 'local';
}

export interface TranscriptionServiceCapabilities {
	label: string;
	location: 'local';
	models: null;
	capabilities: {
		supportsPrompt: boolean;
		supportsTemperature: boolean;
		supportsLanguage: boolean;
	};
}

// Our own marks: a sound wave for Whisper, a bird's head for Parakeet.
const WHISPER_ICON =
	'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round">' +
	'<path d="M3 12h2M7 8v8M11 5v14M15 9v6M19 11v2"/></svg>';
const PARAKEET_ICON =
	'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">' +
	'<path d="M5 20c0-8 4-15 11-15 2.5 0 4 1.5 4 3.5S18 12 15 12l-3 8z" fill="#2f9e44"/>' +
	'<path d="M16 5c2.5 0 4 1.5 4 3.5 0 1.2-.6 2-1.6 2.4L16 8z" fill="#f08c00"/>' +
	'<circle cx="14.5" cy="8" r="1.2" fill="#fff"/></svg>';

export const TRANSCRIPTION_SERVICES: readonly TranscriptionService[] = [
	{
		id: 'whispercpp',
		name: 'Whisper C++',
		icon: WHISPER_ICON,
		invertInDarkMode: true,
		description: 'Fast local transcription with no internet required',
		modelPathField: 'transcription.whispercpp.modelPath',
		location: 'local',
	},
	{
		id: 'parakeet',
		name: 'Parakeet',
		icon: PARAKEET_ICON,
		invertInDarkMode: false,
		description: 'NVIDIA NeMo model for fast local transcription',
		modelPathField: 'transcription.parakeet.modelPath',
		location: 'local',
	},
];

export const TRANSCRIPTION_SERVICE_CAPABILITIES = {
	whispercpp: {
		label: 'Whisper C++',
		location: 'local',
		models: null,
		capabilities: { supportsPrompt: true, supportsTemperature: false, supportsLanguage: true },
	},
	parakeet: {
		label: 'Parakeet',
		location: 'local',
		models: null,
		capabilities: { supportsPrompt: false, supportsTemperature: false, supportsLanguage: false },
	},
} as const satisfies Record<TranscriptionServiceId, TranscriptionServiceCapabilities>;

/** The allowed values of "transcription.service", in table order. */
export const TRANSCRIPTION_SERVICE_IDS = Object.keys(TRANSCRIPTION_SERVICE_CAPABILITIES) as [
	TranscriptionServiceId,
	...TranscriptionServiceId[],
];

function isServiceId(id: string): id is TranscriptionServiceId {
	return Object.hasOwn(TRANSCRIPTION_SERVICE_CAPABILITIES, id);
}

/** The engine a "transcription.service" value selects; undefined for any other value. */
export function findTranscriptionService(id: string): TranscriptionService | undefined {
	return TRANSCRIPTION_SERVICES.find((service) => service.id === id);
}

export function transcriptionServiceCapabilities(id: string): TranscriptionServiceCapabilities | undefined {
	return isServiceId(id) ? TRANSCRIPTION_SERVICE_CAPABILITIES[id] : undefined;
}
