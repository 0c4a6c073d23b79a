// Failures of the global shortcuts, as the shortcut screen tells them apart.
import { defineErrors, extractErrorMessage } from '$lib/native';

export const GlobalShortcutErrors = defineErrors({
	InvalidFormat: ({ accelerator }: { accelerator: string }) => ({
		message: `Invalid accelerator format: '${accelerator}'. Must follow Electron accelerator specification.`,
		accelerator,
	}),
	NoKeyCode: (_: Record<string, never>) => ({ message: 'No valid key code found in pressed keys' }),
	UnknownKeyName: ({ part }: { part: string }) => ({
		message:
			part === ''
				? 'The shortcut has an empty part: join the keys with a single "+".'
				: ['cmd', 'command'].includes(part)
					? `"${part}" is not one key here: write ctrl for Control or super for the Super key.`
					: `"${part}" is not a key or modifier name.`,
		part,
	}),
	MultipleKeyCodes: (_: Record<string, never>) => ({ message: 'Multiple key codes not allowed in accelerator' }),
	GeneratedInvalid: ({ accelerator }: { accelerator: string }) => ({
		message: `Generated invalid accelerator: ${accelerator}`,
		accelerator,
	}),
	RegisterFailed: ({ accelerator, cause }: { accelerator: string; cause: unknown }) => ({
		message: `Failed to register global shortcut '${accelerator}': ${extractErrorMessage(cause)}`,
		accelerator,
		cause,
	}),
	UnregisterFailed: ({ accelerator, cause }: { accelerator: string; cause: unknown }) => ({
		message: `Failed to unregister global shortcut '${accelerator}': ${extractErrorMessage(cause)}`,
		accelerator,
		cause,
	}),
	UnregisterAllFailed: ({ cause }: { cause: unknown }) => ({
		message: `Failed to unregister all global shortcuts: ${extractErrorMessage(cause)}`,
		cause,
	}),
});

type Built = { [K in keyof typeof GlobalShortcutErrors]: ReturnType<(typeof GlobalShortcutErrors)[K]>['error'] };
export type GlobalShortcutError = Built[keyof Built];
