// The typed view of a key-value log: reads validate against the key's
// schema and fall back to its default; writes store values unchanged.
import type { LwwKeyValueStore } from './lww-key-value-store';
import { readEntry, type Definitions, type ValueOf, type Values } from './entry';

export type KvChange<T> = { type: 'set'; value: T } | { type: 'delete' };

export interface KeyValue<D extends Definitions> {
	get<K extends keyof D & string>(key: K): ValueOf<D, K>;
	set<K extends keyof D & string>(key: K, value: ValueOf<D, K>): void;
	delete(key: keyof D & string): void;
	observe<K extends keyof D & string>(key: K, callback: (change: KvChange<ValueOf<D, K>>) => void): () => void;
	observeAll(
		callback: (changes: Map<keyof D & string, KvChange<ValueOf<D, keyof D>>>, origin: unknown) => void,
	): () => void;
	getAll(): Values<D>;
}

export function createKeyValue<D extends Definitions>(store: LwwKeyValueStore, definitions: D): KeyValue<D> {
	type Key = keyof D & string;
	const defined = (key: string): key is Key => Object.hasOwn(definitions, key);

	// A change as observers see it; a stored value that fails its schema is
	// not reported.
	const toChange = (key: Key, change: { action: string; newValue?: unknown }) => {
		if (change.action === 'delete') return { type: 'delete' } as const;
		const parsed = definitions[key].schema.safeParse(change.newValue);
		return parsed.success ? ({ type: 'set', value: parsed.data } as const) : null;
	};

	const kv: KeyValue<D> = {
		get: (key) => readEntry(definitions[key], store.get(key)),
		set: (key, value) => store.set(key, value),
		delete: (key) => store.delete(key),
		observe(key, callback) {
			return store.on((changes) => {
				const change = changes.get(key);
				if (!change) return;
				const reported = toChange(key, change);
				if (reported) callback(reported as never);
			});
		},
		observeAll(callback) {
			return store.on((changes, origin) => {
				const reported = new Map<Key, KvChange<ValueOf<D, keyof D>>>();
				for (const [key, change] of changes) {
					if (!defined(key)) continue;
					const value = toChange(key, change);
					if (value) reported.set(key, value as KvChange<ValueOf<D, keyof D>>);
				}
				if (reported.size > 0) callback(reported, origin);
			});
		},
		getAll() {
			const all = {} as Values<D>;
			for (const key of Object.keys(definitions) as Key[]) all[key] = kv.get(key);
			return all;
		},
	};
	return kv;
}
