// What the transcription settings page derives from the stored settings.
import { findTranscriptionService, transcriptionServiceCapabilities } from '$lib/constants/engines';
import { SETTINGS_DEFINITIONS } from '$lib/stores/settings-definitions';

export interface ServiceSetting {
	get(key: 'transcription.service'): string;
	set(key: 'transcription.service', value: 'whispercpp' | 'parakeet'): void;
}

// A stored engine that no longer exists falls back to the settings' own
// default, so this page and a fresh install agree on the engine.
export function ensureKnownService(store: ServiceSetting): void {
	if (findTranscriptionService(store.get('transcription.service'))) return;
	store.set('transcription.service', SETTINGS_DEFINITIONS['transcription.service'].defaultValue);
}

export function supportsLanguage(serviceId: string): boolean {
	return transcriptionServiceCapabilities(serviceId)?.capabilities.supportsLanguage ?? false;
}

export function isEnglishOnlyModel(modelPath: string): boolean {
	return modelPath.includes('.en.') || modelPath.endsWith('.en.bin');
}

export function needsMultilingual(language: string, translateToEnglish: boolean): boolean {
	return (language !== 'en' && language !== 'auto') || translateToEnglish;
}

export { lastPathComponent } from '$lib/models/catalogue';
