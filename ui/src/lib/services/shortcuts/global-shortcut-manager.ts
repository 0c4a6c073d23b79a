// System-wide shortcuts through the shell's global-shortcut plug-in. The
// plug-in sends every press and release as one event to the window that
// registered the key; this page routes it to the callback by accelerator.
import { Err, invoke, listen, Ok, tryAsync, type Result } from '$lib/native';
import type { ShortcutState } from '$lib/commands';
import { canonicalAccelerator, isValidAccelerator } from './accelerator';
import { GlobalShortcutErrors, type GlobalShortcutError } from './errors';

export const GLOBAL_SHORTCUT_EVENT = 'tovra://global-shortcut';

interface ShortcutEvent {
	shortcut: string;
	state: ShortcutState;
}

interface Entry {
	callback: (state: ShortcutState) => void;
	on: readonly ShortcutState[];
}

const plugin = (command: string, args: Record<string, unknown>) =>
	tryAsync({ try: () => invoke<unknown>(`plugin:global-shortcut|${command}`, args), catch: (cause) => Err(cause) });

export function createGlobalShortcutManager() {
	// By canonical accelerator: the plug-in names a key by whatever spelling
	// registered it, perhaps an earlier load of this page.
	const entries = new Map<string, Entry>();
	let listening: Promise<Result<unknown, unknown>> | null = null;
	let queue: Promise<unknown> = Promise.resolve();

	// One operation at a time, so that two registrations of one key cannot
	// both see it free.
	function serial<T>(job: () => Promise<T>): Promise<T> {
		const run = queue.then(job);
		queue = run.catch(() => undefined);
		return run;
	}

	function ensureListening() {
		listening ??= tryAsync({
			try: () =>
				listen<ShortcutEvent>(GLOBAL_SHORTCUT_EVENT, ({ payload }) => {
					const entry = entries.get(canonicalAccelerator(payload.shortcut));
					if (entry?.on.includes(payload.state)) entry.callback(payload.state);
				}),
			catch: (cause) => {
				listening = null;
				return Err(cause);
			},
		});
		return listening;
	}

	const isRegistered = (accelerator: string) => plugin('is_registered', { shortcut: accelerator });

	return {
		// A key this page holds already keeps its grab and takes the new
		// callback: dropping it first would leave no shortcut when the new
		// registration then fails.
		register(options: {
			accelerator: string;
			callback: (state: ShortcutState) => void;
			on: readonly ShortcutState[];
		}): Promise<Result<undefined, GlobalShortcutError>> {
			const { accelerator, callback, on } = options;
			return serial(async () => {
				if (!isValidAccelerator(accelerator)) return GlobalShortcutErrors.InvalidFormat({ accelerator });
				const failed = (cause: unknown) => GlobalShortcutErrors.RegisterFailed({ accelerator, cause });
				const attached = await ensureListening();
				if (attached.error !== null) return failed(attached.error);
				const held = await isRegistered(accelerator);
				if (held.error !== null) return failed(held.error);
				const key = canonicalAccelerator(accelerator);
				entries.set(key, { callback, on });
				if (held.data === true) return Ok(undefined);
				const done = await plugin('register', { shortcuts: [accelerator] });
				if (done.error !== null) {
					entries.delete(key);
					return failed(done.error);
				}
				return Ok(undefined);
			});
		},

		unregister(accelerator: string): Promise<Result<undefined, GlobalShortcutError>> {
			return serial(async () => {
				const failed = (cause: unknown) => GlobalShortcutErrors.UnregisterFailed({ accelerator, cause });
				const held = await isRegistered(accelerator);
				if (held.error !== null) return failed(held.error);
				if (held.data === true) {
					const done = await plugin('unregister', { shortcuts: [accelerator] });
					if (done.error !== null) return failed(done.error);
				}
				entries.delete(canonicalAccelerator(accelerator));
				return Ok(undefined);
			});
		},

		unregisterAll(): Promise<Result<undefined, GlobalShortcutError>> {
			return serial(async () => {
				const done = await plugin('unregister_all', {});
				if (done.error !== null) return GlobalShortcutErrors.UnregisterAllFailed({ cause: done.error });
				entries.clear();
				return Ok(undefined);
			});
		},
	};
}

export type GlobalShortcutManager = ReturnType<typeof createGlobalShortcutManager>;

export const globalShortcutManager = createGlobalShortcutManager();
