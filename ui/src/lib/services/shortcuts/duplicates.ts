// Two commands on one combination cannot both work: the whole set goes back
// to its defaults. Tested once at start-up: the local set after its
// registration (registered again), the global set before anything is
// registered, since a key the interface grabbed for one of two commands
// would stay grabbed, and fire that command, until the application ends.
import { commands, type CommandId } from '$lib/commands';
import { notify } from '$lib/rpc/notify';
import { settings } from '$lib/stores';
import { deviceConfig } from '$lib/stores';
import { DEFAULT_LOCAL_SHORTCUTS, defaultGlobalShortcuts, globalShortcutKey, localShortcutKey } from './defaults';
import { registerLocalCommands } from './local-shortcuts';

function hasDuplicate(values: (string | null)[]): boolean {
	const seen = new Set<string>();
	for (const value of values) {
		if (!value) continue;
		if (seen.has(value)) return true;
		seen.add(value);
	}
	return false;
}

async function resetIfDuplicated(options: {
	read: (id: CommandId) => string | null;
	write: (id: CommandId, value: string | null) => void;
	defaults: Readonly<Record<CommandId, string | null>>;
	register?: () => Promise<unknown>;
	scope: 'local' | 'global';
}): Promise<boolean> {
	if (!hasDuplicate(commands.map((command) => options.read(command.id)))) return false;
	for (const command of commands) options.write(command.id, options.defaults[command.id]);
	await options.register?.();
	await notify.success({
		title: 'Shortcuts reset',
		description: `Duplicate ${options.scope} shortcuts detected. All ${options.scope} shortcuts have been reset to defaults.`,
		action: { type: 'link', label: 'Configure shortcuts', href: '/settings/shortcuts/global' },
	});
	return true;
}

export function resetLocalShortcutsIfDuplicated(): Promise<boolean> {
	return resetIfDuplicated({
		read: (id) => settings.get(localShortcutKey(id)),
		write: (id, value) => settings.set(localShortcutKey(id), value),
		defaults: DEFAULT_LOCAL_SHORTCUTS,
		register: registerLocalCommands,
		scope: 'local',
	});
}

// Registers nothing: the start-up writes the runtime configuration next,
// the native side takes its keys, and the interface registers the others.
export function resetGlobalShortcutsIfDuplicated(): Promise<boolean> {
	return resetIfDuplicated({
		read: (id) => deviceConfig.get(globalShortcutKey(id)),
		write: (id, value) => deviceConfig.set(globalShortcutKey(id), value),
		defaults: defaultGlobalShortcuts(),
		scope: 'global',
	});
}
