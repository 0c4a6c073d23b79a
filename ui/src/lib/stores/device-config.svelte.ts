// The window's device configuration: createPersistedMap over "tovra.device."
// with the machine's definitions.
import { createPersistedMap, type PersistedMap, type PersistedOptions } from './persisted.svelte';
import { DEVICE_CONFIG_PREFIX, deviceDefinitions, type DeviceDefinitions } from './device-definitions';
import { reportStoreFailure } from './store-failures';

export type DeviceConfigStore = PersistedMap<DeviceDefinitions>;

export function createDeviceConfig(os: string, options: PersistedOptions = {}): DeviceConfigStore {
	return createPersistedMap({
		prefix: DEVICE_CONFIG_PREFIX,
		definitions: deviceDefinitions(os),
		onError: (key) => console.warn(`Invalid device config for "${key}", using default`),
		onUpdateError: (_key, error) =>
			reportStoreFailure({ title: 'Error updating device config', description: error.message, error }),
		...options,
	});
}
