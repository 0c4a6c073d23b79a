// The tray follows the dictation runtime status (main window only). An
// error shows for at least three seconds: an "Idle" that arrives meanwhile
// leaves it until the reset timer sets the tray back to ready. Its menu's
// model and automatic-paste lines follow their settings as they change.
import { toStore, type Readable } from 'svelte/store';
import { configuredModel } from '$lib/models/catalogue';
import { extractErrorMessage, type Result, type VelloriaError } from '$lib/native';
import { tray } from '$lib/rpc/tray';
import { desktopServices } from '$lib/services';
import { diag } from '$lib/services/analytics/diag';
import type { RuntimeStatus } from '$lib/services/windows/always-on-top';
import { deviceConfig } from '$lib/stores';
import { settings } from '$lib/stores';
import { trayTrigger } from './tray-menu';
import type { TrayState } from './tray-states';

export const ERROR_SHOWN_MS = 3000;

const STATE_OF: Partial<Record<RuntimeStatus, TrayState>> = {
	Recording: 'RECORDING',
	Transcribing: 'TRANSCRIBING',
	Pasting: 'PASTED',
	Error: 'ERROR',
};

export const NO_TRAY_MODEL = 'None';

// The selected engine's model: the catalogue's name for it, a model picked
// by hand as custom, or none when that engine has no path.
export function trayModelName(engine: string, modelPath: string): string {
	const configured = configuredModel(engine === 'parakeet' ? 'parakeet' : 'whispercpp', modelPath);
	if (configured.kind === 'catalogue') return configured.model.name;
	return configured.kind === 'custom' ? configured.label : NO_TRAY_MODEL;
}

export interface TrayContextInputs {
	engine: string;
	whisperModelPath: string;
	parakeetModelPath: string;
	autoPaste: boolean;
}

// The settings the menu's lines show, followed as they change.
export const storedTrayContextInputs = (): Readable<TrayContextInputs> =>
	toStore(() => ({
		engine: settings.get('transcription.service'),
		whisperModelPath: String(deviceConfig.get('transcription.whispercpp.modelPath') ?? ''),
		parakeetModelPath: String(deviceConfig.get('transcription.parakeet.modelPath') ?? ''),
		autoPaste: settings.get('output.transcription.cursor') as boolean,
	}));

type SetTrayState = (input: { state: TrayState }) => Promise<Result<unknown, VelloriaError>>;

// Returns the function that stops following (and drops a pending reset).
export function followRuntimeStatus(
	status: Readable<RuntimeStatus>,
	setTrayState: SetTrayState = (input) => tray.setTrayState(input),
	contextInputs: Readable<TrayContextInputs> = storedTrayContextInputs(),
): () => void {
	let resetTimer: ReturnType<typeof setTimeout> | null = null;

	const cancelReset = () => {
		if (resetTimer !== null) clearTimeout(resetTimer);
		resetTimer = null;
	};

	const set = (state: TrayState, reason: string) => {
		void setTrayState({ state }).then(({ error }) => {
			if (error === null) return;
			diag('tray', 'desktop_rpc_set_state_failed', {
				state,
				reason,
				errorTitle: error.title,
				errorDescription: error.description,
			});
		});
	};

	const syncContext = (inputs: TrayContextInputs) => {
		try {
			const modelPath = inputs.engine === 'parakeet' ? inputs.parakeetModelPath : inputs.whisperModelPath;
			const next = {
				shortcut: trayTrigger(),
				model: trayModelName(inputs.engine, modelPath),
				autoPaste: inputs.autoPaste,
			};
			desktopServices.tray.updateContext(next);
			diag('tray', 'context_synced', { ...next, modelPath });
		} catch (error) {
			diag('tray', 'context_sync_failed', { error: extractErrorMessage(error) });
		}
	};

	const unsubscribe = status.subscribe((current) => {
		const state = STATE_OF[current];
		if (state !== undefined) {
			cancelReset();
			set(state, current);
			if (current === 'Error') {
				resetTimer = setTimeout(() => {
					resetTimer = null;
					set('IDLE', 'ErrorReset');
				}, ERROR_SHOWN_MS);
			}
		} else if (resetTimer === null) {
			set('IDLE', current);
		}
	});
	const stopContext = contextInputs.subscribe(syncContext);

	return () => {
		unsubscribe();
		stopContext();
		cancelReset();
	};
}
