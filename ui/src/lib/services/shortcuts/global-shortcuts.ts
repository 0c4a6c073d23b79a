// The global shortcuts of the commands: the `globalShortcuts` group of
// desktopRpc, their registration at start-up and the change of one.
import { defineMutation, Ok, partitionResults, type Result } from '$lib/native';
import { commands, type Command } from '$lib/commands';
import { deviceConfig } from '$lib/stores';
import { canonicalAccelerator, commandOrControl, isValidAccelerator, resolveCommandOrControl } from './accelerator';
import { globalShortcutKey } from './defaults';
import { globalFallbacks } from './fallback.svelte';
import { GlobalShortcutErrors, type GlobalShortcutError } from './errors';
import { globalShortcutManager } from './global-shortcut-manager';
import { reportFailures } from './report';

export const globalShortcuts = {
	registerCommand: defineMutation({
		mutationKey: ['shortcuts', 'registerCommandGlobally'],
		mutationFn: ({ command, accelerator }: { command: Command; accelerator: string }) =>
			globalShortcutManager.register({
				accelerator: resolveCommandOrControl(accelerator),
				callback: command.callback,
				on: command.on,
			}),
	}),
	unregisterCommand: defineMutation({
		mutationKey: ['shortcuts', 'unregisterCommandGlobally'],
		mutationFn: ({ accelerator }: { accelerator: string }) =>
			globalShortcutManager.unregister(resolveCommandOrControl(accelerator)),
	}),
	unregisterAll: defineMutation({
		mutationKey: ['shortcuts', 'unregisterAllGlobalShortcuts'],
		mutationFn: (_: void) => globalShortcutManager.unregisterAll(),
	}),
};

// After the native reload: `nativeOwners` are the commands whose keys the
// native side holds itself.
export async function registerGlobalCommands(nativeOwners: readonly string[]): Promise<GlobalShortcutError[]> {
	const wanted: { command: Command; accelerator: string }[] = [];
	for (const command of commands) {
		globalFallbacks.clear(command.id);
		if (nativeOwners.includes(command.id)) {
			console.info(`[Shortcuts] native owner active: ${command.id}`);
			continue;
		}
		const accelerator: string | null = deviceConfig.get(globalShortcutKey(command.id));
		if (accelerator) wanted.push({ command, accelerator });
	}
	const results = await Promise.all(
		wanted.map(async ({ command, accelerator }) => {
			const result = await globalShortcuts.registerCommand({ command, accelerator });
			if (result.error === null || command.id !== 'toggleManualRecording') return result;
			// The stored setting keeps its value; the screens show the fallback.
			const fallback = `${commandOrControl()}+Shift+F9`;
			const registered = await globalShortcuts.registerCommand({ command, accelerator: fallback });
			if (registered.error === null) globalFallbacks.set(command.id, { stored: accelerator, active: fallback });
			return registered;
		}),
	);
	const errors = partitionResults(results).errs.map(({ error }) => error);
	await reportFailures('Error registering global commands', errors);
	return errors;
}

// Changes a command's global shortcut: the new one is checked and registered
// before the old one is let go, so a refused accelerator leaves the user
// with the shortcut they had and the setting unchanged. A failure to let the
// old one go comes back beside the success.
export async function replaceGlobalShortcut(
	command: Command,
	oldAccelerator: string | null,
	newAccelerator: string,
): Promise<Result<{ unregisterError: GlobalShortcutError | null }, GlobalShortcutError>> {
	if (!isValidAccelerator(resolveCommandOrControl(newAccelerator)))
		return GlobalShortcutErrors.InvalidFormat({ accelerator: newAccelerator });
	const registered = await globalShortcuts.registerCommand({ command, accelerator: newAccelerator });
	if (registered.error !== null) return registered;
	deviceConfig.set(globalShortcutKey(command.id), newAccelerator);
	globalFallbacks.clear(command.id);
	if (!oldAccelerator || canonicalAccelerator(oldAccelerator) === canonicalAccelerator(newAccelerator))
		return Ok({ unregisterError: null });
	const dropped = await globalShortcuts.unregisterCommand({ accelerator: oldAccelerator });
	return Ok({ unregisterError: dropped.error });
}
