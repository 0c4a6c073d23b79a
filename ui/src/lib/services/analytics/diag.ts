// Diagnostic events: printed to the console and appended to the local
// diagnostics log, which never leaves the machine. Never fails its caller.
import { buildRecord, type BuildRecord } from '$lib/build-record';
import { extractErrorMessage } from '$lib/native/errors';
import { invoke } from '$lib/native/bridge';
import { catalogueLevel, type DiagArea, type DiagDetailsArgument, type DiagEventName } from './diagnostic-catalogue';

export type DiagLevel = 'info' | 'warn' | 'error';

export interface DiagnosticEvent {
	type: 'diagnostic';
	area: string;
	event: string;
	level: DiagLevel;
	sessionId: string;
	build: BuildRecord;
	route?: { href: string; pathname: string };
	/** Whether the page runs inside the application's shell. */
	inShell: boolean;
	details?: unknown;
}

/** The page runs inside the application's shell (its bridge is there). */
export function runsInShell(): boolean {
	return typeof window !== 'undefined' && window.__TOVRA_IPC__ !== undefined;
}

// Fixed for the life of the page, so one window's events can be told apart
// from another's and from those before a reload.
export const sessionId = `${Date.now().toString(36)}-${randomBase36(6)}`;

function randomBase36(length: number): string {
	const digits = crypto.getRandomValues(new Uint8Array(length));
	return Array.from(digits, (digit) => (digit % 36).toString(36)).join('');
}

/** The caller's details as plain JSON: errors as {name, message, stack}, big integers as decimal strings. */
export function jsonSafeDetails(details: unknown): unknown {
	try {
		const text = JSON.stringify(details, (_key, value: unknown) => {
			if (value instanceof Error) return { name: value.name, message: value.message, stack: value.stack };
			if (typeof value === 'bigint') return value.toString();
			return value;
		});
		return JSON.parse(text);
	} catch (failure) {
		return { serializationError: extractErrorMessage(failure), detailsSummary: String(details) };
	}
}

export function diagnosticEvent(area: string, event: string, details?: unknown, level: DiagLevel = 'info'): DiagnosticEvent {
	return {
		type: 'diagnostic',
		area,
		event,
		level,
		sessionId,
		build: { ...buildRecord },
		...(typeof window !== 'undefined' && {
			route: { href: window.location.href, pathname: window.location.pathname },
		}),
		inShell: runsInShell(),
		...(details !== undefined && { details: jsonSafeDetails(details) }),
	};
}

const PRINT: Record<DiagLevel, (...data: unknown[]) => void> = {
	info: (...data) => console.info(...data),
	warn: (...data) => console.warn(...data),
	error: (...data) => console.error(...data),
};

// An event of the catalogue with its keys, at the catalogue's level.
export function diag<A extends DiagArea, E extends DiagEventName<A>>(
	area: A,
	event: E,
	...[details]: DiagDetailsArgument<A, E>
): void {
	const level = catalogueLevel(area, event);
	const record = diagnosticEvent(area, event, details, level);
	PRINT[level](`[Diag:${area}] ${event}`, record);
	// Not awaited: a diagnostic never holds up what it describes.
	if (record.inShell) void persist(record);
}

async function persist(record: DiagnosticEvent): Promise<void> {
	try {
		await invoke('log_local_analytics_event', { event: record });
	} catch (error) {
		console.warn('[Diag] Failed to persist diagnostic event', {
			area: record.area,
			event: record.event,
			error: extractErrorMessage(error),
		});
	}
}
