// The in-app shortcuts of the commands: the `localShortcuts` group of rpc and
// their registration from the settings at start-up.
import { defineMutation, partitionResults } from '$lib/native';
import { commandCallbacks, commands, type Command, type CommandId } from '$lib/commands';
import { settings } from '$lib/stores';
import { localShortcutKey } from './defaults';
import { localShortcutManager } from './local-shortcut-manager';
import { reportFailures } from './report';

export const localShortcuts = {
	registerCommand: defineMutation({
		mutationKey: ['shortcuts', 'registerCommandLocally'],
		mutationFn: async ({ command, keyCombination }: { command: Command; keyCombination: string[] }) =>
			localShortcutManager.register({
				id: command.id,
				keyCombination,
				callback: commandCallbacks[command.id],
				on: command.on,
			}),
	}),
	unregisterCommand: defineMutation({
		mutationKey: ['shortcuts', 'unregisterCommandLocally'],
		mutationFn: async ({ commandId }: { commandId: CommandId }) => localShortcutManager.unregister(commandId),
	}),
};

// "Control+Shift+P" as the listener matches it.
export function keyCombinationOf(stored: string): string[] {
	return stored.split('+').map((key) => key.toLowerCase());
}

export async function registerLocalCommands(): Promise<{ message: string }[]> {
	const results = [];
	for (const command of commands) {
		const stored: string | null = settings.get(localShortcutKey(command.id));
		results.push(
			stored
				? await localShortcuts.registerCommand({ command, keyCombination: keyCombinationOf(stored) })
				: await localShortcuts.unregisterCommand({ commandId: command.id }),
		);
	}
	const errors = partitionResults(results).errs.map(({ error }) => error as { message: string });
	await reportFailures('Error registering local commands', errors);
	return errors;
}
