// Text to the system clipboard (the diagnostics pages copy paths with it).
// Transcripts never pass here: the native pipeline pastes them itself.
import { defineErrors, fromCause, tryAsync } from '$lib/native';
import { clipboardManager } from '$lib/native/plugins';

export const TextServiceErr = defineErrors({
	ClipboardWrite: fromCause('Failed to write to clipboard: {}'),
});

export const text = {
	copyToClipboard: (value: string) =>
		tryAsync({
			try: () => clipboardManager.writeText(value),
			catch: (cause) => TextServiceErr.ClipboardWrite({ cause }),
		}),
};
