// A validated table over a key-value log: the entry key is the row's id, the
// value the row. A table has one row schema per version; a read takes the
// first version that matches and upgrades it to the latest.
import * as Y from 'yjs';
import type { z } from 'zod';
import { nanoid } from 'nanoid';
import { Err, Ok, type Result } from '$lib/native/result';
import { defineErrors, extractErrorMessage } from '$lib/native/errors';
import { LwwKeyValueStore, type LwwEntry } from './lww-key-value-store';

export const TableErrors = defineErrors({
	ValidationFailed: ({ id, issues }: { id: string; issues: string[] }) => ({
		message: `Row '${id}' failed schema validation: ${issues.join('; ')}`,
		id,
		issues,
	}),
	MigrationFailed: ({ id, cause }: { id: string; cause: unknown }) => ({
		message: `Row '${id}' could not be migrated: ${extractErrorMessage(cause)}`,
		id,
		cause,
	}),
});

export type RowError = ReturnType<(typeof TableErrors)[keyof typeof TableErrors]>['error'];

// Ids of new rows: 21 characters of A-Z, a-z, 0-9, "_" and "-".
export const newId = (): string => nanoid();

export interface TableDefinition<Row extends { id: string }> {
	name: string;
	// Oldest first; the last is the current version.
	versions: readonly z.ZodType[];
	upgrade: (row: Record<string, unknown>) => Row;
}

export interface BulkOptions {
	chunkSize?: number;
	onProgress?: (fraction: number) => void;
}

export interface Table<Row extends { id: string }> {
	readonly name: string;
	parse(id: string, value: unknown): Result<Row, RowError>;
	get(id: string): Result<Row | null, RowError>;
	has(id: string): boolean;
	count(): number;
	getAll(): Result<Row, RowError>[];
	getAllValid(): Row[];
	getAllInvalid(): RowError[];
	filter(predicate: (row: Row) => boolean): Row[];
	// Ids of the stored entries, valid or not, whose stored object satisfies
	// the predicate.
	storedIdsWhere(predicate: (stored: Record<string, unknown>) => boolean): string[];
	find(predicate: (row: Row) => boolean): Row | undefined;
	set(row: Row): void;
	update(id: string, partial: Partial<Row>): Result<Row | null, RowError>;
	bulkSet(rows: readonly Row[], options?: BulkOptions): Promise<void>;
	bulkDelete(ids: readonly string[], options?: BulkOptions): Promise<void>;
	delete(id: string): void;
	clear(): void;
	observe(callback: (changedIds: Set<string>, origin: unknown) => void): () => void;
}

const MAX_VERSION_ISSUES = 5;
const yieldToEventLoop = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function tableArrayName(name: string): string {
	return `table:${name}`;
}

export function attachTable<Row extends { id: string }>(doc: Y.Doc, definition: TableDefinition<Row>): Table<Row> {
	const store = new LwwKeyValueStore<unknown>(doc.getArray<LwwEntry>(tableArrayName(definition.name)));
	const { versions } = definition;

	const parse = (id: string, value: unknown): Result<Row, RowError> => {
		const candidate = value !== null && typeof value === 'object' ? { ...value, id } : value;
		const issues: string[] = [];
		for (const schema of versions) {
			const parsed = schema.safeParse(candidate);
			if (parsed.success) {
				try {
					return Ok(definition.upgrade(parsed.data as Record<string, unknown>));
				} catch (cause) {
					return TableErrors.MigrationFailed({ id, cause });
				}
			}
			issues.push(...parsed.error.issues.map((issue) => issue.message));
		}
		if (versions.length > 1) {
			issues.splice(MAX_VERSION_ISSUES);
			issues.unshift(`Value did not match any schema version. Tried ${versions.length} version(s).`);
		}
		return TableErrors.ValidationFailed({ id, issues });
	};

	const all = () => store.keys().map((id) => parse(id, store.get(id)));
	const valid = () => all().flatMap((result) => (result.error === null ? [result.data] : []));

	const inChunks = async <T>(items: readonly T[], size: number, options: BulkOptions, run: (chunk: T[]) => void) => {
		for (let start = 0; start < items.length; start += size) {
			run(items.slice(start, start + size) as T[]);
			options.onProgress?.(Math.min(1, (start + size) / items.length));
			if (start + size < items.length) await yieldToEventLoop();
		}
	};

	const table: Table<Row> = {
		name: definition.name,
		parse,
		get(id) {
			if (!store.has(id)) return Ok(null);
			return parse(id, store.get(id));
		},
		has: (id) => store.has(id),
		count: () => store.size,
		getAll: all,
		getAllValid: valid,
		getAllInvalid: () => all().flatMap((result) => (result.error === null ? [] : [result.error])),
		filter: (predicate) => valid().filter(predicate),
		storedIdsWhere: (predicate) =>
			store.keys().filter((id) => {
				const stored = store.get(id);
				return stored !== null && typeof stored === 'object' && predicate(stored as Record<string, unknown>);
			}),
		find: (predicate) => valid().find(predicate),
		set: (row) => store.set(row.id, row),
		update(id, partial) {
			const current = table.get(id);
			if (current.error !== null || current.data === null) return current;
			const merged = parse(id, { ...current.data, ...partial, id });
			if (merged.error !== null) return merged;
			store.set(id, merged.data);
			return merged;
		},
		bulkSet: (rows, options = {}) =>
			inChunks(rows, options.chunkSize ?? 1000, options, (chunk) =>
				store.bulkSet(chunk.map((row) => [row.id, row] as const)),
			),
		bulkDelete: (ids, options = {}) =>
			inChunks(ids, options.chunkSize ?? 2500, options, (chunk) => store.bulkDelete(chunk)),
		delete: (id) => store.delete(id),
		clear: () => store.bulkDelete(store.keys()),
		observe(callback) {
			return store.on((changes, origin) => callback(new Set(changes.keys()), origin));
		},
	};
	return table;
}
