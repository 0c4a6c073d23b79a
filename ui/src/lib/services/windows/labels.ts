// The two windows the shell creates at start.
export const WINDOW_LABELS = {
	main: 'main',
	overlay: 'overlay',
} as const;

export type WindowLabel = (typeof WINDOW_LABELS)[keyof typeof WINDOW_LABELS];
