// Setting and clearing a command's global shortcut from the shortcut screen.
// The new accelerator is checked and registered before the old one is let
// go, so a refused combination leaves the user with the shortcut they had.
import type { Command } from '$lib/commands';
import { rpc, desktopRpc } from '$lib/rpc';
import { pressedKeysToAccelerator } from '$lib/services/shortcuts/accelerator';
import { globalShortcutKey } from '$lib/services/shortcuts/defaults';
import { activeGlobalAccelerator, globalFallbacks } from '$lib/services/shortcuts/fallback.svelte';
import { replaceGlobalShortcut } from '$lib/services/shortcuts/global-shortcuts';
import { deviceConfig } from '$lib/stores';

const FORMAT_ERRORS = new Set(['InvalidFormat', 'NoKeyCode', 'MultipleKeyCodes', 'GeneratedInvalid']);

const invalidCombination = (keys: readonly string[]) =>
	rpc.notify.error({
		title: 'Invalid shortcut combination',
		description: `The key combination "${keys.join('+')}" is not valid. Please try a different combination.`,
	});

// The accelerator in force: a fallback registered in place of the stored
// one is what is shown, replaced and cleared.
export function currentAccelerator(command: Command): string | null {
	return activeGlobalAccelerator(command.id);
}

// Returns whether the shortcut was changed.
export async function setGlobalShortcut(command: Command, keys: readonly string[]): Promise<boolean> {
	const accelerator = pressedKeysToAccelerator([...keys]);
	if (accelerator.error) {
		await invalidCombination(keys);
		return false;
	}
	const replaced = await replaceGlobalShortcut(command, currentAccelerator(command), accelerator.data);
	if (replaced.error) {
		if (FORMAT_ERRORS.has(replaced.error.name)) await invalidCombination(keys);
		else
			await rpc.notify.error({
				title: 'Failed to register shortcut',
				description: 'Could not register the global shortcut. It may already be in use by another application.',
				action: { type: 'more-details', error: replaced.error },
			});
		return false;
	}
	if (replaced.data.unregisterError)
		await rpc.notify.error({
			title: 'Failed to unregister shortcut',
			description: 'Could not unregister the global shortcut. It may already be in use by another application.',
			action: { type: 'more-details', error: replaced.data.unregisterError },
		});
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
