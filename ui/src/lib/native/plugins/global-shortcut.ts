// The shell's system-wide shortcuts. Presses and releases come back to the
// registering window as one event naming the shortcut as it was registered;
// this module hands each to the handler registered for that text.
import { listen, type UnlistenFn } from '../bridge';
import { pluginAction, pluginQuery } from './plugin-command';

export interface ShortcutEvent {
	shortcut: string;
	state: 'Pressed' | 'Released';
}

type Handler = (event: ShortcutEvent) => void;

const SHORTCUT_EVENT = 'tovra://global-shortcut';
const handlers = new Map<string, Handler>();
let subscription: Promise<UnlistenFn> | null = null;

function subscribe(): Promise<UnlistenFn> {
	subscription ??= listen<ShortcutEvent>(SHORTCUT_EVENT, ({ payload }) => handlers.get(payload.shortcut)?.(payload)).catch(
		(error: unknown) => {
			subscription = null;
			throw error;
		},
	);
	return subscription;
}

// All or nothing: the shell gives back every shortcut of a failed call.
export async function register(shortcuts: string[], handler: Handler): Promise<void> {
	await subscribe();
	const before = new Map(shortcuts.map((shortcut) => [shortcut, handlers.get(shortcut)]));
	for (const shortcut of shortcuts) handlers.set(shortcut, handler);
	try {
		await pluginAction('global-shortcut', 'register', { shortcuts });
	} catch (error) {
		for (const [shortcut, previous] of before) {
			if (previous) handlers.set(shortcut, previous);
			else handlers.delete(shortcut);
		}
		throw error;
	}
}

export async function unregister(shortcuts: string[]): Promise<void> {
	await pluginAction('global-shortcut', 'unregister', { shortcuts });
	for (const shortcut of shortcuts) handlers.delete(shortcut);
}

export async function unregisterAll(): Promise<void> {
	await pluginAction('global-shortcut', 'unregister_all');
	handlers.clear();
}

export const isRegistered = (shortcut: string) =>
	pluginQuery<boolean>('global-shortcut', 'is_registered', { shortcut });
