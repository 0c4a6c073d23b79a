// A stand-in for the native bridge in unit tests: a table of command
// handlers, a log of every call, rejections as plain strings (as the native
// side sends them) and events delivered to the page's listeners.
import type { NativeBridge, NativeEvent } from '$lib/native/bridge';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends NativeBridge {
	calls: { command: string; args: Record<string, unknown> }[];
	emitted: { target: string | null; event: string; payload: unknown }[];
	handle(command: string, handler: Handler | unknown): void;
	reject(command: string, message: string): void;
	refuse(command: string): void;
	callsOf(command: string): Record<string, unknown>[];
	fire(event: string, payload?: unknown): void;
	listenerCount(event: string): number;
}

export function installFakeBridge(options: { label?: string; platform?: string } = {}): FakeBridge {
	const handlers = new Map<string, Handler>();
	const listeners = new Map<number, { event: string; handler: (event: NativeEvent) => void }>();
	let nextListener = 1;
	let nextEvent = 1;

	const fake: FakeBridge = {
		label: options.label ?? 'main',
		platform: options.platform ?? 'linux',
		calls: [],
		emitted: [],
		async invoke(command, args = {}) {
			const record = (args ?? {}) as Record<string, unknown>;
			fake.calls.push({ command, args: record });
			const handler = handlers.get(command);
			if (!handler) throw `fake bridge: no handler for ${command}`;
			return handler(record);
		},
		async listen(event, handler) {
			const id = nextListener++;
			listeners.set(id, { event, handler });
			return async () => void listeners.delete(id);
		},
		async emit(event, payload) {
			fake.emitted.push({ target: null, event, payload });
			fake.fire(event, payload);
		},
		async emitTo(target, event, payload) {
			fake.emitted.push({ target, event, payload });
			if (target === fake.label) fake.fire(event, payload);
		},
		deliver(event, payload) {
			fake.fire(event, payload);
		},
		handle(command, handler) {
			handlers.set(command, typeof handler === 'function' ? (handler as Handler) : () => handler);
		},
		reject(command, message) {
			handlers.set(command, () => {
				throw message;
			});
		},
		refuse(command) {
			fake.reject(command, `Command ${command} not allowed by ACL`);
		},
		callsOf(command) {
			return fake.calls.filter((call) => call.command === command).map((call) => call.args);
		},
		fire(event, payload) {
			const id = nextEvent++;
			for (const listener of [...listeners.values()]) {
				if (listener.event === event) listener.handler({ event, id, payload });
			}
		},
		listenerCount(event) {
			return [...listeners.values()].filter((listener) => listener.event === event).length;
		},
	};
	window.__TOVRA_IPC__ = fake;
	return fake;
}
