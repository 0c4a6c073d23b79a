// Typed values in local storage, one storage key per value, as JSON text.
// Reads validate and fall back to the default; the reactive copy follows
// other windows through storage events and re-reads when the window gains
// focus. A write that storage refuses changes nothing and is reported.
import { SvelteMap } from 'svelte/reactivity';
import type { z } from 'zod';
import { defineErrors, extractErrorMessage } from '$lib/native/errors';
import { Err, Ok, type Result } from '$lib/native/result';
import type { Definitions, EntryDefinition, ValueOf } from './entry';

export const PersistedErrors = defineErrors({
	JsonParseFailed: ({ key, raw, cause }: { key: string; raw: string; cause: unknown }) => ({
		message: `Failed to parse stored value for "${key}": ${extractErrorMessage(cause)}`,
		key,
		raw,
		cause,
	}),
	SchemaValidationFailed: ({ key, value, issues }: { key: string; value: unknown; issues: z.core.$ZodIssue[] }) => ({
		message: `Schema validation failed for stored value at "${key}"`,
		key,
		value,
		issues,
	}),
	StorageWriteFailed: ({ key, cause }: { key: string; cause: unknown }) => ({
		message: `Failed to store "${key}": ${extractErrorMessage(cause)}`,
		key,
		cause,
	}),
});

type Built<K extends keyof typeof PersistedErrors> = ReturnType<(typeof PersistedErrors)[K]>['error'];
export type PersistedError = Built<'JsonParseFailed'> | Built<'SchemaValidationFailed'>;
export type PersistedWriteError = Built<'StorageWriteFailed'>;

export interface PersistedOptions {
	storage?: Storage;
	syncTabs?: boolean;
	onError?: (key: string, error: PersistedError) => void;
	onUpdateError?: (key: string, error: PersistedWriteError) => void;
}

export interface PersistedMap<D extends Definitions> {
	get<K extends keyof D & string>(key: K): ValueOf<D, K>;
	set<K extends keyof D & string>(key: K, value: ValueOf<D, K>): Result<void, PersistedWriteError>;
	update(values: { [K in keyof D & string]?: ValueOf<D, K> }): Result<void, PersistedWriteError>;
	reset(): Result<void, PersistedWriteError>;
	getDefault<K extends keyof D & string>(key: K): ValueOf<D, K>;
	// Reads every key again (after code that bypasses the store changed it).
	refresh(): void;
	// Removes the storage and focus listeners.
	dispose(): void;
}

// The stored text of a key read by the rule: absent is the default, text
// that does not parse or fails the schema is reported and reads as the
// default.
export function readStored<T>(
	key: string,
	raw: string | null,
	definition: EntryDefinition<T>,
	onError?: (key: string, error: PersistedError) => void,
): T {
	if (raw === null) return definition.defaultValue;
	let value: unknown;
	try {
		value = JSON.parse(raw);
	} catch (cause) {
		onError?.(key, PersistedErrors.JsonParseFailed({ key, raw, cause }).error);
		return definition.defaultValue;
	}
	const parsed = definition.schema.safeParse(value);
	if (!parsed.success) {
		onError?.(key, PersistedErrors.SchemaValidationFailed({ key, value, issues: parsed.error.issues }).error);
		return definition.defaultValue;
	}
	return parsed.data;
}

export function createPersistedMap<D extends Definitions>(
	options: PersistedOptions & {
		prefix: string;
		definitions: D;
		// Called after the reactive value of a key changed.
		onChange?: (key: keyof D & string, value: unknown) => void;
	},
): PersistedMap<D> {
	type Key = keyof D & string;
	const { prefix, definitions, onError, onUpdateError, onChange } = options;
	const storage = options.storage ?? window.localStorage;
	const keys = Object.keys(definitions) as Key[];
	const read = (key: Key, raw: string | null = storage.getItem(prefix + key)) =>
		readStored(key, raw, definitions[key], onError);
	const values = new SvelteMap<Key, unknown>(keys.map((key) => [key, read(key)]));

	const put = (key: Key, value: unknown) => {
		const before = values.get(key);
		values.set(key, value);
		if (onChange && JSON.stringify(before) !== JSON.stringify(value)) onChange(key, value);
	};
	const rereadAll = () => keys.forEach((key) => put(key, read(key)));

	const onStorage = (event: StorageEvent) => {
		if (event.storageArea !== null && event.storageArea !== storage) return;
		// A cleared storage has no key: every value falls back.
		if (event.key === null) return rereadAll();
		if (!event.key.startsWith(prefix)) return;
		const key = event.key.slice(prefix.length);
		if (Object.hasOwn(definitions, key)) put(key as Key, read(key as Key, event.newValue));
	};
	const syncTabs = options.syncTabs ?? true;
	if (syncTabs) window.addEventListener('storage', onStorage);
	window.addEventListener('focus', rereadAll);

	const map: PersistedMap<D> = {
		get: (key) => values.get(key) as ValueOf<D, typeof key>,
		set(key, value) {
			try {
				storage.setItem(prefix + key, JSON.stringify(value));
			} catch (cause) {
				const error = PersistedErrors.StorageWriteFailed({ key, cause }).error;
				onUpdateError?.(key, error);
				return Err(error);
			}
			put(key, value);
			return Ok();
		},
		update(changes) {
			let first: Result<void, PersistedWriteError> = Ok();
			for (const [key, value] of Object.entries(changes)) {
				const result = map.set(key as Key, value as never);
				if (first.error === null && result.error !== null) first = result;
			}
			return first;
		},
		reset() {
			const defaults = Object.fromEntries(keys.map((key) => [key, definitions[key].defaultValue]));
			return map.update(defaults as never);
		},
		getDefault: (key) => definitions[key].defaultValue,
		refresh: rereadAll,
		dispose() {
			if (syncTabs) window.removeEventListener('storage', onStorage);
			window.removeEventListener('focus', rereadAll);
		},
	};
	return map;
}

export interface PersistedState<T> {
	current: T;
	get(): T;
	set(value: T): Result<void, PersistedWriteError>;
	watch(callback: (value: T) => void): () => void;
	dispose(): void;
}

export function createPersistedState<S extends z.ZodType>(
	options: PersistedOptions & { key: string; schema: S; defaultValue: z.output<S> },
): PersistedState<z.output<S>> {
	type T = z.output<S>;
	const watchers = new Set<(value: T) => void>();
	const definitions: Record<string, EntryDefinition<T>> = {
		[options.key]: { schema: options.schema as z.ZodType<T>, defaultValue: options.defaultValue },
	};
	const map = createPersistedMap({
		...options,
		prefix: '',
		definitions,
		onChange: (_key, value) => [...watchers].forEach((watcher) => watcher(value as T)),
	});
	return {
		get current() {
			return map.get(options.key) as T;
		},
		set current(value: T) {
			map.set(options.key, value);
		},
		get: () => map.get(options.key) as T,
		set: (value) => map.set(options.key, value),
		watch(callback) {
			watchers.add(callback);
			return () => void watchers.delete(callback);
		},
		dispose: map.dispose,
	};
}
