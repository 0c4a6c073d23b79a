// Settings of this one machine, kept in local storage under "tovra.device.":
// capture method and devices, sample rate and profile, the command-line
// recorder's options, model paths and global shortcut accelerators.
import { z } from 'zod';
import { defineEntry, type Values } from './entry';

export const DEVICE_CONFIG_PREFIX = 'tovra.device.';

export const BITRATES_KBPS = ['16', '32', '64', '96', '128', '192', '256', '320'] as const;
export const DEFAULT_BITRATE_KBPS = '128';
export const SAMPLE_RATES = ['16000', '44100', '48000'] as const;

// The accelerator modifier that means Command on macOS and Control elsewhere.
export function commandOrControl(os: string): string {
	return os === 'macos' ? 'Command' : 'Control';
}

// The command-line recorder reads the platform's own capture device format.
function ffmpegInputFormat(os: string): string {
	if (os === 'macos') return 'avfoundation';
	if (os === 'windows') return 'dshow';
	return 'pulse';
}

export const FFMPEG_DEFAULT_GLOBAL_OPTIONS = '';
export const ffmpegDefaultInputOptions = (os: string) => `-f ${ffmpegInputFormat(os)}`;
export const FFMPEG_DEFAULT_OUTPUT_OPTIONS = '-acodec pcm_s16le -ar 16000 -ac 1';

const nullableString = z.string().nullable();
const none = defineEntry(nullableString, null);

export function deviceDefinitions(os: string) {
	return {
		'recording.method': defineEntry(z.enum(['native', 'navigator', 'ffmpeg']), 'native'),
		'recording.native.deviceId': none,
		'recording.navigator.deviceId': none,
		'recording.ffmpeg.deviceId': none,
		'recording.navigator.bitrateKbps': defineEntry(z.enum(BITRATES_KBPS), DEFAULT_BITRATE_KBPS),
		'recording.native.outputFolder': none,
		'recording.native.sampleRate': defineEntry(z.enum(SAMPLE_RATES), '16000'),
		'local.performanceProfile': defineEntry(z.enum(['balanced', 'intel-fast', 'apple-silicon-accuracy']), 'balanced'),
		'recording.ffmpeg.globalOptions': defineEntry(z.string(), FFMPEG_DEFAULT_GLOBAL_OPTIONS),
		'recording.ffmpeg.inputOptions': defineEntry(z.string(), ffmpegDefaultInputOptions(os)),
		'recording.ffmpeg.outputOptions': defineEntry(z.string(), FFMPEG_DEFAULT_OUTPUT_OPTIONS),
		'transcription.whispercpp.modelPath': defineEntry(z.string(), ''),
		'transcription.parakeet.modelPath': defineEntry(z.string(), ''),
		'shortcuts.global.toggleManualRecording': defineEntry(nullableString, `${commandOrControl(os)}+Shift+F8`),
		'shortcuts.global.startManualRecording': none,
		'shortcuts.global.stopManualRecording': none,
		'shortcuts.global.cancelManualRecording': none,
		'shortcuts.global.toggleVadRecording': none,
		'shortcuts.global.startVadRecording': none,
		'shortcuts.global.stopVadRecording': none,
		'shortcuts.global.pushToTalk': none,
		'shortcuts.global.openTransformationPicker': none,
		'shortcuts.global.runTransformationOnClipboard': none,
		'appearance.bgOpacity': defineEntry(z.number(), 0),
	};
}

export type DeviceDefinitions = ReturnType<typeof deviceDefinitions>;
export type DeviceKey = keyof DeviceDefinitions;
export type DeviceConfig = Values<DeviceDefinitions>;

export const PERFORMANCE_PROFILES = [
	{
		value: 'balanced',
		label: 'Balanced',
		description: 'Recommended default for most Macs.',
		sampleRate: '16000',
	},
	{
		value: 'intel-fast',
		label: 'Fast on Intel and basic Macs',
		description: 'Prioritizes low latency and lighter local processing.',
		sampleRate: '16000',
	},
	{
		value: 'apple-silicon-accuracy',
		label: 'Higher accuracy on Apple Silicon',
		description: 'For M-series Mac mini, MacBook Pro, and Mac Studio workflows.',
		sampleRate: '48000',
	},
] as const satisfies readonly ({
	value: DeviceConfig['local.performanceProfile'];
	sampleRate: DeviceConfig['recording.native.sampleRate'];
} & Record<string, unknown>)[];
