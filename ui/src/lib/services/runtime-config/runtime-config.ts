// The runtime configuration the native side reads from runtime-config.json:
// background dictation, the dictation pipeline and the native shortcuts
// cannot read the interface's stores, so they get this record instead.
import { effectiveLanguage } from '$lib/constants/languages';
import type { TransformationStep } from '$lib/stores';
import type { DeviceConfigStore } from '$lib/stores/device-config.svelte';
import type { SettingsStore } from '$lib/stores/settings.svelte';

export interface TextRuleStep {
	order: number;
	findText: string;
	replaceText: string;
	useRegex: boolean;
}

export const RUNTIME_SHORTCUT_COMMANDS = [
	'toggleManualRecording',
	'startManualRecording',
	'stopManualRecording',
	'cancelManualRecording',
	'pushToTalk',
] as const;

export type RuntimeShortcuts = Record<(typeof RUNTIME_SHORTCUT_COMMANDS)[number], string | null>;

// Field order is the file's.
export interface RuntimeConfig {
	version: 1;
	recordingMethod: string;
	recordingDeviceId: string | null;
	recordingSampleRate: number;
	recordingOutputFolder: string | null;
	transcriptionEngine: string;
	transcriptionLanguage: string | null;
	transcriptionTranslate: boolean;
	whisperModelPath: string | null;
	parakeetModelPath: string | null;
	autoPasteEnabled: boolean;
	selectedTextRuleId: string | null;
	textRules: TextRuleStep[];
	shortcuts: RuntimeShortcuts;
	updatedAtMs: number;
}

export interface RuntimeConfigSources {
	deviceConfig: Pick<DeviceConfigStore, 'get'>;
	settings: Pick<SettingsStore, 'get'>;
	// A rule's steps, in any order.
	stepsOf: (ruleId: string) => readonly TransformationStep[];
}

const blankToNull = (text: string): string | null => (text.trim() === '' ? null : text);

// "auto" means detection; a code outside the list goes as the list's default,
// the language the settings pages show for it.
function language(setting: string): string | null {
	const code = effectiveLanguage(setting);
	return code === 'auto' ? null : code;
}

function textRules(ruleId: string | null, stepsOf: RuntimeConfigSources['stepsOf']): TextRuleStep[] {
	if (!ruleId) return [];
	return [...stepsOf(ruleId)]
		.sort((a, b) => a.order - b.order)
		.filter((step) => step.type === 'find_replace')
		.map(({ order, findText, replaceText, useRegex }) => ({ order, findText, replaceText, useRegex }));
}

export function buildRuntimeConfig(sources: RuntimeConfigSources, now: () => number = Date.now): RuntimeConfig {
	const { deviceConfig: device, settings } = sources;
	const selectedTextRuleId = settings.get('transformation.selectedId') ?? null;
	return {
		version: 1,
		recordingMethod: device.get('recording.method'),
		recordingDeviceId: device.get('recording.native.deviceId'),
		recordingSampleRate: Number(device.get('recording.native.sampleRate')),
		recordingOutputFolder: device.get('recording.native.outputFolder'),
		transcriptionEngine: settings.get('transcription.service'),
		transcriptionLanguage: language(settings.get('transcription.language')),
		transcriptionTranslate: Boolean(settings.get('transcription.translateToEnglish')),
		whisperModelPath: blankToNull(device.get('transcription.whispercpp.modelPath')),
		parakeetModelPath: blankToNull(device.get('transcription.parakeet.modelPath')),
		autoPasteEnabled: settings.get('output.transcription.cursor'),
		selectedTextRuleId,
		textRules: textRules(selectedTextRuleId, sources.stepsOf),
		shortcuts: Object.fromEntries(
			RUNTIME_SHORTCUT_COMMANDS.map((command) => [command, device.get(`shortcuts.global.${command}`)]),
		) as RuntimeShortcuts,
		updatedAtMs: now(),
	};
}

// Everything a change of which calls for a new file, including values the
// record does not carry but whose change the native side is told of.
export function runtimeConfigInputs(sources: RuntimeConfigSources): unknown[] {
	const { deviceConfig: device, settings } = sources;
	const ruleId = settings.get('transformation.selectedId');
	return [
		device.get('recording.method'),
		device.get('recording.native.deviceId'),
		device.get('recording.navigator.deviceId'),
		device.get('recording.ffmpeg.deviceId'),
		device.get('recording.native.sampleRate'),
		device.get('local.performanceProfile'),
		device.get('recording.native.outputFolder'),
		device.get('transcription.whispercpp.modelPath'),
		device.get('transcription.parakeet.modelPath'),
		...RUNTIME_SHORTCUT_COMMANDS.map((command) => device.get(`shortcuts.global.${command}`)),
		settings.get('transcription.service'),
		settings.get('transcription.language'),
		settings.get('transcription.translateToEnglish'),
		settings.get('output.transcription.cursor'),
		ruleId,
		ruleId ? sources.stepsOf(ruleId) : null,
	];
}
