// The stores of this window, created when the interface's modules load:
// the workspace document with its capture mirror, the settings, the device
// configuration and the views of the workspace tables. The start-up calls
// the migration and the clean-ups; `onStoreFailure` lets it show what went
// wrong.
import { platform } from '$lib/native/bridge';
import { captureFolder } from '$lib/services/captures/capture-folder';
import { windowCaptureMirror } from '$lib/services/captures/recording-materializer';
import { createWorkspace } from './workspace';
import { createSettings } from './settings.svelte';
import { createDeviceConfig } from './device-config.svelte';
import { createWorkspaceViews } from './table-views.svelte';

// Unit tests of other modules load the stores before any bridge exists.
function operatingSystem(): string {
	try {
		return platform();
	} catch {
		return 'linux';
	}
}

export const deviceConfig = createDeviceConfig(operatingSystem());
// Where the captures are: the configured output folder, as the native
// pipeline decides, else the recordings folder.
export const capturesFolder = captureFolder(() => deviceConfig.get('recording.native.outputFolder'));
export const velloria = createWorkspace({ recordingsFs: windowCaptureMirror(capturesFolder) });
export const settings = createSettings(velloria.kv, velloria.batch);
export const { recordings, transformations, transformationSteps, transformationRuns } = createWorkspaceViews(
	velloria.tables,
);

export { onStoreFailure, type StoreFailure } from './store-failures';
export { runLegacySettingsMigration } from './legacy-settings-migration';
export { cleanStaleDeviceValues, cleanStaleSettings, keepHandsFreeOff, markLegacyDatabaseMigrated } from './startup-cleanups';
export * from './settings-definitions';
export * from './device-definitions';
export { defineEntry, type EntryDefinition } from './entry';
export { createPersistedMap, createPersistedState, PersistedErrors, type PersistedError } from './persisted.svelte';
export { attachTable, newId, TableErrors, type Table, type RowError } from './table';
export { newTransformation, newTransformationStep, saveTransformation } from './text-rules';
export type { Recording, Transformation, TransformationStep, TransformationRun, TransformationStepRun } from './workspace-tables';
