// The accelerator registered in place of a stored one that could not be
// registered. The stored setting keeps its value; the screens show the
// accelerator that works, and say why it differs.
import { SvelteMap } from 'svelte/reactivity';
import type { CommandId } from '$lib/commands';
import { deviceConfig } from '$lib/stores';
import { globalShortcutKey } from './defaults';

export interface GlobalFallback {
	stored: string;
	active: string;
}

const fallbacks = new SvelteMap<CommandId, GlobalFallback>();

export const globalFallbacks = {
	set: (id: CommandId, fallback: GlobalFallback) => void fallbacks.set(id, fallback),
	clear: (id: CommandId) => void fallbacks.delete(id),
	// Only while the setting still holds what was refused: a changed setting
	// was registered afresh.
	of(id: CommandId): GlobalFallback | undefined {
		const fallback = fallbacks.get(id);
		return fallback && deviceConfig.get(globalShortcutKey(id)) === fallback.stored ? fallback : undefined;
	},
};

// The accelerator that triggers the command now, as far as this window knows.
export function activeGlobalAccelerator(id: CommandId): string | null {
	return globalFallbacks.of(id)?.active ?? deviceConfig.get(globalShortcutKey(id));
}
