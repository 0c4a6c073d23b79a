// Keeps runtime-config.json in step with the stores: a write 100 ms after
// the last change, and a native shortcut reload when the toggle or
// push-to-talk accelerator changed. Runs in the main window.
import { untrack } from 'svelte';
import { invoke } from '$lib/native';
import { deviceConfig, settings, transformationSteps } from '$lib/stores';
import { buildRuntimeConfig, runtimeConfigInputs, type RuntimeConfig, type RuntimeConfigSources } from './runtime-config';

export const SYNC_DELAY_MS = 100;

export interface NativeShortcut {
	commandId: string;
	accelerator: string;
}

interface ShortcutReloadResult {
	registered: NativeShortcut[];
	failed: (NativeShortcut & { reason: string })[];
}

const shortcutPair = (config: RuntimeConfig) =>
	JSON.stringify({ toggleManualRecording: config.shortcuts.toggleManualRecording, pushToTalk: config.shortcuts.pushToTalk });

export function createRuntimeConfigSync(build: () => RuntimeConfig) {
	let timer: ReturnType<typeof setTimeout> | null = null;
	let rememberedPair: string | null = null;
	let writes: Promise<unknown> = Promise.resolve();
	// The settings of the last record the file took, without its time: a
	// scheduled sync of the same settings again sends nothing (the start's
	// watcher asks once more right after the start's push).
	let lastWritten: string | null = null;

	// One write at a time, each record built when its turn comes, so an
	// older configuration never lands after a newer one. A record that
	// cannot be built fails its own write only; the next one runs.
	// `always`: sent even when the settings are those last written (a push
	// that the native side's reload then reads).
	function write(always = false): Promise<{ config: RuntimeConfig | null; written: boolean }> {
		const turn = writes.then(async () => {
			let config: RuntimeConfig | null = null;
			try {
				config = build();
				const settings = JSON.stringify({ ...config, updatedAtMs: 0 });
				if (!always && settings === lastWritten) return { config, written: true };
				await invoke('write_runtime_config', { config });
				lastWritten = settings;
				return { config, written: true };
			} catch (error) {
				console.error('[RuntimeConfig] failed to write runtime config', error);
				return { config, written: false };
			}
		});
		writes = turn.catch(() => {});
		return turn;
	}

	// The shortcuts the native side holds; a failed reload holds none.
	async function reloadNative(): Promise<NativeShortcut[]> {
		try {
			const result = await invoke<ShortcutReloadResult>('reload_native_global_shortcuts');
			if (result.failed.length > 0) console.warn('[RuntimeConfig] native shortcut fallback required', result.failed);
			return result.registered;
		} catch (error) {
			console.error('[RuntimeConfig] failed to reload native shortcuts', error);
			return [];
		}
	}

	// The commands whose accelerators the native side holds.
	const reloadNativeShortcuts = async (): Promise<string[]> =>
		(await reloadNative()).map((entry) => entry.commandId);

	async function writeAndReload(): Promise<NativeShortcut[]> {
		const { config, written } = await write(true);
		// The reload below registers this pair: the next write of the
		// same pair needs no second reload.
		if (written && config) rememberedPair = shortcutPair(config);
		return reloadNative();
	}

	async function syncNow({ reloadNativeShortcutsOnChange = true } = {}): Promise<void> {
		const { config, written } = await write();
		// Without a record there is no pair to compare.
		if (!reloadNativeShortcutsOnChange || !config) return;
		const pair = shortcutPair(config);
		if (pair === rememberedPair) return;
		// Remembered only once the file holds it: after a failed write the
		// next write reloads again.
		if (written) rememberedPair = pair;
		void reloadNativeShortcuts();
	}

	return {
		scheduleSync(): void {
			if (timer !== null) clearTimeout(timer);
			timer = setTimeout(() => {
				timer = null;
				void syncNow();
			}, SYNC_DELAY_MS);
		},
		cancelScheduled(): void {
			if (timer !== null) clearTimeout(timer);
			timer = null;
		},
		// Runs a scheduled sync now and settles once every write asked for so
		// far has been answered.
		async flush(): Promise<void> {
			if (timer !== null) {
				clearTimeout(timer);
				timer = null;
				await syncNow();
			}
			await writes;
		},
		syncNow,
		async syncNowAndReloadNativeShortcuts(): Promise<string[]> {
			return (await writeAndReload()).map((entry) => entry.commandId);
		},
		// The same, answered with the accelerators the native side took.
		syncNowAndReloadNativeAccelerators: writeAndReload,
		reloadNativeShortcuts,
	};
}

export type RuntimeConfigSync = ReturnType<typeof createRuntimeConfigSync>;

const windowSources: RuntimeConfigSources = {
	deviceConfig,
	settings,
	stepsOf: (ruleId) => transformationSteps.getByTransformationId(ruleId),
};

export const runtimeConfigSync = createRuntimeConfigSync(() => buildRuntimeConfig(windowSources));

// Schedules a sync now and after every change of the inputs; returns the
// function that stops watching and drops a pending sync.
export function followRuntimeConfigInputs(
	sync: RuntimeConfigSync = runtimeConfigSync,
	inputs: () => unknown = () => runtimeConfigInputs(windowSources),
): () => void {
	let last: string | undefined;
	const stop = $effect.root(() => {
		$effect(() => {
			const text = JSON.stringify(inputs());
			if (text === last) return;
			last = text;
			untrack(() => sync.scheduleSync());
		});
	});
	return () => {
		stop();
		sync.cancelScheduled();
	};
}
