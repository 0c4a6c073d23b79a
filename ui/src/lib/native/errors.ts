// Typed errors of the services and the one error shape the user sees.
import { Err } from './result';

export type NotificationAction =
	| { type: 'link'; label: string; href: string }
	| { type: 'button'; label: string; onClick: () => unknown }
	| { type: 'more-details'; error: unknown };

export interface VelloriaError {
	name: 'VelloriaError';
	severity: 'error';
	title: string;
	description: string;
	action?: NotificationAction;
}

export interface TaggedError {
	readonly name: string;
	readonly message: string;
	readonly [context: string]: unknown;
}

const MESSAGE_FIELDS = ['message', 'error', 'description', 'title', 'reason', 'details'] as const;

// Any value as a message; never throws.
export function extractErrorMessage(value: unknown): string {
	if (value instanceof Error) return value.message;
	if (typeof value === 'string') return value;
	if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
	if (typeof value === 'symbol') return value.toString();
	if (value === null) return 'null';
	if (value === undefined) return 'undefined';
	if (Array.isArray(value)) return safeJson(value);
	if (typeof value === 'object') {
		const record = value as Record<string, unknown>;
		for (const field of MESSAGE_FIELDS) {
			if (typeof record[field] === 'string') return record[field] as string;
		}
		return safeJson(value);
	}
	return String(value);
}

function safeJson(value: unknown): string {
	try {
		const text = JSON.stringify(value);
		if (text !== undefined) return text;
	} catch {
		// A cycle or a big integer: fall back to the plain text form.
	}
	return String(value);
}

type Builders = Record<string, (args: never) => { message: string; [context: string]: unknown }>;

type Constructors<B extends Builders> = {
	[K in keyof B]: (args: Parameters<B[K]>[0]) => Err<Readonly<ReturnType<B[K]> & { name: K }>>;
};

// A message followed by a sentence of the caller's: without its own full
// stop, so that the two do not end in two.
export function asClause(message: string): string {
	return message.replace(/\.+$/, '');
}

// A table of error constructors: each key builds a frozen error named after
// the key (the key wins over a name the builder returns).
export function defineErrors<B extends Builders>(builders: B): Constructors<B> {
	const table = {} as Record<string, unknown>;
	for (const [name, build] of Object.entries(builders)) {
		table[name] = (args: never) => Err(Object.freeze({ ...build(args), name }));
	}
	return table as Constructors<B>;
}

// The message placeholder filled with the cause's message.
export function withCause(template: string, cause: unknown): string {
	return template.replace('{}', extractErrorMessage(cause));
}

// The usual builder: the template around the cause's message, and the cause.
export function fromCause(template: string) {
	return ({ cause }: { cause: unknown }) => ({ message: withCause(template, cause), cause });
}

export function VelloriaErr(options: {
	title: string;
	description?: string;
	action?: NotificationAction;
	serviceError?: { message: string };
}): Err<VelloriaError> {
	const { title, serviceError } = options;
	const description = options.description ?? serviceError?.message ?? '';
	const action: NotificationAction | undefined =
		options.action ?? (serviceError ? { type: 'more-details', error: serviceError } : undefined);
	const error: VelloriaError = { name: 'VelloriaError', severity: 'error', title, description };
	if (action) error.action = action;
	return Err(error);
}
