// A stored value's definition: the schema a read must satisfy and the value
// it reads as otherwise.
import type { z } from 'zod';

export interface EntryDefinition<T = unknown> {
	schema: z.ZodType<T>;
	defaultValue: T;
}

export function defineEntry<S extends z.ZodType>(schema: S, defaultValue: z.output<S>): EntryDefinition<z.output<S>> {
	return { schema: schema as z.ZodType<z.output<S>>, defaultValue };
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- each key has its own value type
export type Definitions = Record<string, EntryDefinition<any>>;

export type ValueOf<D extends Definitions, K extends keyof D> = D[K] extends EntryDefinition<infer T> ? T : never;

export type Values<D extends Definitions> = { [K in keyof D]: ValueOf<D, K> };

// The stored value when it satisfies the schema, otherwise the default.
export function readEntry<T>(definition: EntryDefinition<T>, value: unknown): T {
	if (value === undefined) return definition.defaultValue;
	const parsed = definition.schema.safeParse(value);
	return parsed.success ? parsed.data : definition.defaultValue;
}
