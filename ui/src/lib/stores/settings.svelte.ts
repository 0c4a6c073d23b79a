// The reactive settings of one window: a map screens can bind to, kept
// current from the workspace's settings log.
import { SvelteMap } from 'svelte/reactivity';
import type { KeyValue } from './key-value';
import { SETTING_KEYS, SETTINGS_DEFINITIONS, type SettingKey, type Settings, type SettingsDefinitions } from './settings-definitions';

export interface SettingsStore {
	get<K extends SettingKey>(key: K): Settings[K];
	set<K extends SettingKey>(key: K, value: Settings[K]): void;
	reset(): void;
	// Stops following the log (the window's instance lives as long as the page).
	dispose(): void;
}

export function createSettings(
	kv: KeyValue<SettingsDefinitions>,
	batch: (run: () => void) => void = (run) => run(),
): SettingsStore {
	const values = new SvelteMap<SettingKey, unknown>(SETTING_KEYS.map((key) => [key, kv.get(key)]));
	const stop = kv.observeAll((changes) => {
		for (const [key, change] of changes) values.set(key, change.type === 'set' ? change.value : kv.get(key));
	});
	return {
		get: (key) => values.get(key) as Settings[typeof key],
		set(key, value) {
			values.set(key, value);
			kv.set(key, value);
		},
		reset() {
			batch(() => {
				for (const key of SETTING_KEYS) kv.set(key, SETTINGS_DEFINITIONS[key].defaultValue as never);
			});
		},
		dispose: stop,
	};
}
