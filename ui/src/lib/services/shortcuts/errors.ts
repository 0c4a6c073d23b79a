// Failures of the global shortcuts, as the shortcut screen tells them apart.
import { defineErrors, extractErrorMessage } from '$lib/native';

export const GlobalShortcutErrors = defineErrors({
	InvalidFormat: ({ accelerator }: { accelerator: string }) => ({
		message: `Invalid accelerator format: '${accelerator}'. Must follow Electron accelerator specification.`,
		accelerator,
	}),
	NoKeyCode: (_: Record<string, never>) => ({ message: 'No valid key code found in pressed keys' }),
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
