// The global shortcuts of the commands: the `globalShortcuts` group of
// desktopRpc, their registration at start-up and the change of one.
import { defineMutation, Ok, partitionResults, type Result } from '$lib/native';
import { commands, type Command, type CommandId } from '$lib/commands';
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

// The commands whose keys the native side takes from the runtime
// configuration, where it can.
export const NATIVE_OWNABLE: readonly CommandId[] = ['toggleManualRecording', 'pushToTalk'];

// After a change of such a key, the same split as at start-up: the page
// lets its own grab go so that the native reload (which writes the new
// configuration first) can take the key, and takes it back only when the
// native side could not. A grab the page cannot let go stays with the page.
export async function handOverToNative(
	command: Command,
	accelerator: string,
	reloadNative: () => Promise<readonly { commandId: string; accelerator: string }[]>,
): Promise<Result<undefined, GlobalShortcutError>> {
	if (!NATIVE_OWNABLE.includes(command.id)) return Ok(undefined);
	const released = await globalShortcuts.unregisterCommand({ accelerator });
	if (released.error !== null) return Ok(undefined);
	// A reload of a configuration that could not be written holds the old key.
	const held = await reloadNative();
	const key = canonicalAccelerator(accelerator);
	if (held.some((entry) => entry.commandId === command.id && canonicalAccelerator(entry.accelerator) === key))
		return Ok(undefined);
	return globalShortcuts.registerCommand({ command, accelerator });
}
