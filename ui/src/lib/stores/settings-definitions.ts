// The application-wide settings kept in the workspace document: every key,
// what it may hold and what it reads as when nothing valid is stored.
import { z } from 'zod';
import { defineEntry, type Values } from './entry';

const nullableString = z.string().nullable();
const on = defineEntry(z.boolean(), true);
const off = defineEntry(z.boolean(), false);
const shortcut = (key: string | null) => defineEntry(nullableString, key);

import { TRANSCRIPTION_SERVICE_IDS } from '$lib/constants/engines';
export { TRANSCRIPTION_SERVICE_IDS };

export const ALWAYS_ON_TOP_OPTIONS = ['Always', 'When Recording and Transcribing', 'When Recording', 'Never'] as const;

export const DEFAULT_COMPRESSION_OPTIONS =
	'-af silenceremove=start_periods=1:start_duration=0.1:start_threshold=-50dB:detection=peak,aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono -c:a libopus -b:a 32k -ar 16000 -ac 1 -compression_level 10';

export const SETTINGS_DEFINITIONS = {
	'sound.theme': defineEntry(z.enum(['ambient', 'classic', 'modern', 'scifi']), 'ambient'),
	'sound.manualStart': on,
	'sound.manualStop': on,
	'sound.manualCancel': on,
	'sound.vadStart': on,
	'sound.vadCapture': on,
	'sound.vadStop': on,
	'sound.transcriptionComplete': on,
	'sound.transformationComplete': on,
	'output.transcription.clipboard': on,
	'output.transcription.clipboardBehavior': defineEntry(z.enum(['preserve', 'replace', 'ask']), 'ask'),
	'output.transcription.cursor': on,
	'output.transcription.enter': off,
	'output.transformation.clipboard': on,
	'output.transformation.cursor': off,
	'output.transformation.enter': off,
	'ui.alwaysOnTop': defineEntry(z.enum(ALWAYS_ON_TOP_OPTIONS), 'Never'),
	'ui.theme': defineEntry(z.enum(['pastel', 'dark', 'tovra']), 'pastel'),
	'retention.strategy': defineEntry(z.enum(['keep-forever', 'limit-count']), 'keep-forever'),
	'retention.maxCount': defineEntry(z.number().int().min(0), 100),
	'recording.mode': defineEntry(z.enum(['manual', 'vad', 'upload']), 'manual'),
	'transcription.service': defineEntry(z.enum(TRANSCRIPTION_SERVICE_IDS), 'parakeet'),
	'transcription.language': defineEntry(z.string(), 'en'),
	'transcription.translateToEnglish': off,
	'transcription.prompt': defineEntry(z.string(), ''),
	'transcription.temperature': defineEntry(z.number().min(0).max(1), 0),
	'transcription.compressionEnabled': off,
	'transcription.compressionOptions': defineEntry(z.string(), DEFAULT_COMPRESSION_OPTIONS),
	'transformation.selectedId': defineEntry(nullableString, null),
	'intent.mode': defineEntry(z.enum(['dictate', 'clean_ramble', 'list', 'prompt']), 'dictate'),
	'intent.voiceOverrideEnabled': off,
	'analytics.enabled': off,
	'app.last_version': defineEntry(nullableString, null),
	'shortcut.toggleManualRecording': shortcut(null),
	'shortcut.startManualRecording': shortcut(null),
	'shortcut.stopManualRecording': shortcut(null),
	'shortcut.cancelManualRecording': shortcut('c'),
	'shortcut.toggleVadRecording': shortcut(null),
	'shortcut.startVadRecording': shortcut(null),
	'shortcut.stopVadRecording': shortcut(null),
	'shortcut.pushToTalk': shortcut('p'),
	'shortcut.openTransformationPicker': shortcut(null),
	'shortcut.runTransformationOnClipboard': shortcut(null),
};

export type SettingsDefinitions = typeof SETTINGS_DEFINITIONS;
export type SettingKey = keyof SettingsDefinitions;
export type Settings = Values<SettingsDefinitions>;

export const SETTING_KEYS = Object.keys(SETTINGS_DEFINITIONS) as SettingKey[];

// The commands that have an in-app shortcut key ("shortcut." + command).
export const LOCAL_SHORTCUT_COMMANDS = SETTING_KEYS.filter((key) => key.startsWith('shortcut.')).map((key) =>
	key.slice('shortcut.'.length),
);

export const RECORDING_MODE_OPTIONS = [
	{ value: 'manual', label: 'Press to Speak', icon: '🎙️', desktopOnly: false },
	{ value: 'vad', label: 'Hands-free', icon: '🎤', desktopOnly: false },
	{ value: 'upload', label: 'Transcribe File', icon: '📁', desktopOnly: false },
] as const satisfies readonly ({ value: Settings['recording.mode'] } & Record<string, unknown>)[];

export const CLIPBOARD_BEHAVIOR_OPTIONS = [
	{
		value: 'preserve',
		label: 'Preserve my clipboard',
		description: 'Paste at cursor without replacing what you already copied.',
	},
	{
		value: 'replace',
		label: 'Replace with transcript',
		description: 'Leave the latest transcript on the clipboard after dictation.',
	},
	{
		value: 'ask',
		label: 'Ask when clipboard has content',
		description: 'Keep your clipboard unless you choose to copy the transcript.',
	},
] as const satisfies readonly ({ value: Settings['output.transcription.clipboardBehavior'] } & Record<string, unknown>)[];
