import { defineMutation } from '$lib/native';
import { services } from '$lib/services';

export const text = {
	// The caller shows a failure under a title of its own.
	copyToClipboard: defineMutation({
		mutationKey: ['text', 'copyToClipboard'],
		mutationFn: ({ text }: { text: string }) => services.text.copyToClipboard(text),
	}),
};
