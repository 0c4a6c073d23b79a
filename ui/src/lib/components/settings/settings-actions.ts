// What the settings pages do beyond writing one key: the paired writes, the
// reset, the capture folder and history, and the engine a page may trust.
import { findTranscriptionService } from '$lib/constants/engines';
import { extractErrorMessage } from '$lib/native';
import { openPath } from '$lib/native/plugins/opener';
import { appDataDir, join } from '$lib/native/plugins/path';
import { rpc } from '$lib/rpc';
import { confirmationDialog } from '$lib/services/confirmation-dialog.svelte';
import {
	deviceConfig,
	PERFORMANCE_PROFILES,
	recordings,
	settings,
	SETTINGS_DEFINITIONS,
	type Settings,
} from '$lib/stores';

type ClipboardBehavior = Settings['output.transcription.clipboardBehavior'];
type EngineId = Settings['transcription.service'];

// "Replace" and "ask" both leave the transcript for the clipboard.
export function chooseClipboardBehavior(value: string): void {
	if (value !== 'preserve' && value !== 'replace' && value !== 'ask') return;
	settings.set('output.transcription.clipboardBehavior', value as ClipboardBehavior);
	settings.set('output.transcription.clipboard', value !== 'preserve');
}

export function choosePerformanceProfile(value: string): void {
	const profile = PERFORMANCE_PROFILES.find((candidate) => candidate.value === value);
	if (!profile) return;
	deviceConfig.update({ 'local.performanceProfile': profile.value, 'recording.native.sampleRate': profile.sampleRate });
}

// A value written in this window is not validated until the next load; a
// page reads anything but a known engine as the defaults table's engine.
export function selectedEngine(value: string = settings.get('transcription.service')): EngineId {
	return findTranscriptionService(value)?.id ?? SETTINGS_DEFINITIONS['transcription.service'].defaultValue;
}

export function englishOnlyWarning(input: {
	engine: string;
	modelPath: string;
	language: string;
	translate: boolean;
}): { file: string } | null {
	if (selectedEngine(input.engine) !== 'whispercpp') return null;
	const { modelPath } = input;
	if (!modelPath.includes('.en.') && !modelPath.endsWith('.en.bin')) return null;
	const needsMultilingual = (input.language !== 'en' && input.language !== 'auto') || input.translate;
	if (!needsMultilingual) return null;
	return { file: modelPath.split(/[\\/]/).pop() ?? modelPath };
}

// Every settings key, then every device key, back to its default. Success is
// announced only when both stores took the write.
export async function resetAllSettings(): Promise<void> {
	try {
		settings.reset();
	} catch (error) {
		await rpc.notify.error({ title: 'Failed to reset settings', description: extractErrorMessage(error) });
		return;
	}
	const device = deviceConfig.reset();
	if (device.error) {
		await rpc.notify.error({ title: 'Failed to reset settings', description: device.error.message });
		return;
	}
	await rpc.notify.success({ title: 'Settings reset', description: 'All settings have been reset to defaults.' });
}

export function confirmResetAllSettings(): void {
	confirmationDialog.open({
		title: 'Reset All Settings',
		description: 'This will reset all settings to their default values. This action cannot be undone.',
		confirm: { text: 'Reset Settings', variant: 'destructive' },
		onConfirm: resetAllSettings,
	});
}

export async function openCapturesFolder(): Promise<void> {
	try {
		const configured = deviceConfig.get('recording.native.outputFolder');
		const folder = configured ? configured : await join(await appDataDir(), 'recordings');
		await openPath(folder);
	} catch (error) {
		await rpc.notify.error({
			title: 'Failed to open folder',
			description: error === undefined || error === null ? 'Unknown error' : extractErrorMessage(error),
		});
	}
}

// Rows go one by one, newest first, so the capture mirror removes each note.
// A row that could not be removed is reported instead of claiming a clear.
export async function clearCaptures(): Promise<void> {
	const failures: string[] = [];
	for (const row of recordings.sorted) {
		try {
			recordings.delete(row.id);
		} catch (error) {
			failures.push(extractErrorMessage(error));
		}
	}
	if (failures.length > 0) {
		await rpc.notify.error({
			title: 'Failed to clear captures',
			description: `${failures.length} capture(s) could not be removed: ${failures[0]}`,
		});
	}
}

export function confirmClearCaptures(): void {
	confirmationDialog.open({
		title: 'Clear captures',
		description: 'This removes saved capture records from the local history view. Continue?',
		confirm: { text: 'Clear captures', variant: 'destructive' },
		onConfirm: clearCaptures,
	});
}
