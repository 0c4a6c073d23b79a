// The shell's global-shortcut plug-in as a page sees it: one grab per key,
// whatever the spelling, keys another owner (the native side) holds, and
// presses delivered as the plug-in's event.
import type { FakeBridge } from './fake-bridge';

const ALIASES: Record<string, string> = { ctrl: 'control', command: 'control', cmd: 'control', esc: 'escape' };

function keyOf(text: string): string {
	const parts = text.split('+').map((part) => ALIASES[part.toLowerCase()] ?? part.toLowerCase());
	const key = parts.pop();
	return [...parts.sort(), key].join('+');
}

export function installFakeGlobalShortcutPlugin(bridge: FakeBridge) {
	const held = new Map<string, string>();
	const fake = {
		// Keys grabbed by another owner: registering them fails.
		taken: new Set<string>(),
		// Keys the plug-in refuses to grab at all, with its reason.
		refused: new Map<string, string>(),
		held,
		isHeld: (text: string) => held.has(keyOf(text)),
		take: (text: string) => fake.taken.add(keyOf(text)),
		refuse: (text: string, reason: string) => fake.refused.set(keyOf(text), reason),
		press(text: string, state: 'Pressed' | 'Released' = 'Pressed') {
			const registered = held.get(keyOf(text));
			if (registered !== undefined) bridge.fire('tovra://global-shortcut', { shortcut: registered, id: null, state });
		},
	};
	const list = (args: Record<string, unknown>) => args.shortcuts as string[];
	bridge.handle('plugin:global-shortcut|is_registered', (args: Record<string, unknown>) =>
		held.has(keyOf(args.shortcut as string)),
	);
	bridge.handle('plugin:global-shortcut|register', (args: Record<string, unknown>) => {
		for (const text of list(args)) {
			const refusal = fake.refused.get(keyOf(text));
			if (refusal !== undefined) throw refusal;
		}
		for (const text of list(args)) {
			if (held.has(keyOf(text)) || fake.taken.has(keyOf(text)))
				throw `Shortcut "${text}" is already registered`;
			held.set(keyOf(text), text);
		}
		return null;
	});
	bridge.handle('plugin:global-shortcut|unregister', (args: Record<string, unknown>) => {
		for (const text of list(args)) {
			if (!held.delete(keyOf(text))) throw `Shortcut "${text}" is not registered`;
		}
		return null;
	});
	bridge.handle('plugin:global-shortcut|unregister_all', () => {
		held.clear();
		return null;
	});
	return fake;
}

// The native toggle and push-to-talk keys on the same grabs as the plug-in:
// a reload lets go of what it held, then takes the keys of the last written
// runtime configuration that nobody else holds.
export function installFakeNativeShortcuts(
	bridge: FakeBridge,
	plugin: ReturnType<typeof installFakeGlobalShortcutPlugin>,
) {
	let shortcuts: Record<string, string | null> = {};
	const owned = new Map<string, string>();
	bridge.handle('write_runtime_config', (args: Record<string, unknown>) => {
		shortcuts = (args.config as { shortcuts: Record<string, string | null> }).shortcuts;
		return null;
	});
	bridge.handle('reload_native_global_shortcuts', () => {
		for (const key of owned.values()) plugin.taken.delete(key);
		owned.clear();
		const registered = [];
		const failed = [];
		for (const commandId of ['toggleManualRecording', 'pushToTalk']) {
			const accelerator = shortcuts[commandId];
			if (!accelerator) continue;
			const key = keyOf(accelerator);
			if (plugin.held.has(key) || plugin.taken.has(key)) {
				failed.push({ commandId, accelerator, reason: `${accelerator} is already registered` });
				continue;
			}
			plugin.taken.add(key);
			owned.set(commandId, key);
			registered.push({ commandId, accelerator });
		}
		return { registered, failed };
	});
	return { holds: (text: string) => [...owned.values()].includes(keyOf(text)) };
}
