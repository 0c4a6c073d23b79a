// The page's side of the native bridge: commands by name with a JSON object
// of camelCase arguments, events from the native side and between windows,
// and, known without a call, the label of the window the page runs in and
// the operating system's platform name.

export interface NativeEvent<T = unknown> {
	event: string;
	id: number;
	payload: T;
}

export type UnlistenFn = () => Promise<void>;

export interface NativeBridge {
	readonly label: string;
	readonly platform: string;
	invoke(command: string, args?: unknown): Promise<unknown>;
	listen(event: string, handler: (event: NativeEvent) => void): Promise<UnlistenFn>;
	emit(event: string, payload?: unknown): Promise<unknown>;
	emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
	deliver(event: string, payload: unknown): void;
}

function bridge(): NativeBridge {
	const native = typeof window === 'undefined' ? undefined : window.__TOVRA_IPC__;
	if (!native) throw new Error('The native bridge is not available in this page');
	return native;
}

// Resolves with the command's JSON result; rejects with the native failure
// value unchanged (a message string, or {name, message} for transcriptions).
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
	return bridge().invoke(command, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
	return bridge().listen(event, handler as (event: NativeEvent) => void);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
	await bridge().emit(event, payload);
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
	await bridge().emitTo(target, event, payload);
}

export function currentWindowLabel(): string {
	return bridge().label;
}

export function platform(): string {
	return bridge().platform;
}
