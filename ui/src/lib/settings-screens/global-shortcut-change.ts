// Setting and clearing a command's global shortcut from the shortcut screen.
// The new accelerator is checked and registered before the old one is let
// go, so a refused combination leaves the user with the shortcut they had;
// a key the native side can hold is then handed to it.
import type { Command } from '$lib/commands';
import { rpc, desktopRpc } from '$lib/rpc';
import { extractErrorMessage, type Result } from '$lib/native';
import { pressedKeysToAccelerator, typedTextToAccelerator } from '$lib/services/shortcuts/accelerator';
import { globalShortcutKey } from '$lib/services/shortcuts/defaults';
import { activeGlobalAccelerator, globalFallbacks } from '$lib/services/shortcuts/fallback.svelte';
import type { GlobalShortcutError } from '$lib/services/shortcuts/errors';
import { handOverToNative, replaceGlobalShortcut } from '$lib/services/shortcuts/global-shortcuts';
import { runtimeConfigSync } from '$lib/services/runtime-config/runtime-config-sync.svelte';
import { deviceConfig } from '$lib/stores';

const FORMAT_ERRORS = new Set(['InvalidFormat', 'NoKeyCode', 'MultipleKeyCodes', 'GeneratedInvalid']);

const invalidCombination = (keys: readonly string[]) =>
	rpc.notify.error({
		title: 'Invalid shortcut combination',
		description: `The key combination "${keys.join('+')}" is not valid. Please try a different combination.`,
	});

// The shell grabs no key for the whole desktop that would take typing from
// the other applications (a letter, Space, Shift+A); its refusal says which
// keys it takes, which is what the person needs to read.
const NOT_ALLOWED = /^Shortcut ".*" is not allowed: /;

const registerFailed = (error: GlobalShortcutError) => {
	if (error.name === 'RegisterFailed' && NOT_ALLOWED.test(extractErrorMessage(error.cause)))
		return rpc.notify.error({ title: 'Invalid shortcut combination', description: extractErrorMessage(error.cause) });
	return rpc.notify.error({
		title: 'Failed to register shortcut',
		description: 'Could not register the global shortcut. It may already be in use by another application.',
		action: { type: 'more-details', error },
	});
};

// The accelerator in force: a fallback registered in place of the stored
// one is what is shown, replaced and cleared.
export function currentAccelerator(command: Command): string | null {
	return activeGlobalAccelerator(command.id);
}

// Returns whether the shortcut was changed.
export const setGlobalShortcut = (command: Command, keys: readonly string[]) =>
	changeGlobalShortcut(command, pressedKeysToAccelerator([...keys]), keys);

// A shortcut typed by hand; a part that names no key is told, never dropped.
export const setTypedGlobalShortcut = (command: Command, text: string) =>
	changeGlobalShortcut(command, typedTextToAccelerator(text), [text]);

async function changeGlobalShortcut(
	command: Command,
	accelerator: Result<string, GlobalShortcutError>,
	keys: readonly string[],
): Promise<boolean> {
	if (accelerator.error) {
		if (accelerator.error.name === 'UnknownKeyName')
			await rpc.notify.error({ title: 'Invalid shortcut combination', description: accelerator.error.message });
		else await invalidCombination(keys);
		return false;
	}
	const replaced = await replaceGlobalShortcut(command, currentAccelerator(command), accelerator.data);
	if (replaced.error) {
		if (FORMAT_ERRORS.has(replaced.error.name)) await invalidCombination(keys);
		else await registerFailed(replaced.error);
		return false;
	}
	if (replaced.data.unregisterError)
		await rpc.notify.error({
			title: 'Failed to unregister shortcut',
			description: 'Could not unregister the global shortcut. It may already be in use by another application.',
			action: { type: 'more-details', error: replaced.data.unregisterError },
		});
	const handed = await handOverToNative(command, accelerator.data, runtimeConfigSync.syncNowAndReloadNativeAccelerators);
	if (handed.error) {
		await registerFailed(handed.error);
		return false;
	}
	await rpc.notify.success({
		title: `Global shortcut set to ${accelerator.data}`,
		description: `Press the shortcut to trigger "${command.title}"`,
	});
	return true;
}

export async function clearGlobalShortcut(command: Command): Promise<boolean> {
	const accelerator = currentAccelerator(command);
	if (accelerator) {
		const dropped = await desktopRpc.globalShortcuts.unregisterCommand({ accelerator });
		if (dropped.error) {
			await rpc.notify.error({
				title: 'Error clearing global shortcut',
				description: 'Could not clear the global shortcut.',
				action: { type: 'more-details', error: dropped.error },
			});
			return false;
		}
	}
	deviceConfig.set(globalShortcutKey(command.id), null);
	globalFallbacks.clear(command.id);
	await rpc.notify.success({
		title: 'Global shortcut cleared',
		description: `Please set a new shortcut to trigger "${command.title}"`,
	});
	return true;
}
