// Endless animations repaint the window every frame, and without a GPU the
// web view paints each frame in software. They rest while nobody can be
// watching: the window is hidden, or (for a window that takes the keyboard
// focus) another window has it. The style sheet pauses the endless
// animations under this class on the document root.

export const RESTING_CLASS = 'motion-resting';

export function restEndlessAnimationsWhileAway(
	{ whenUnfocused }: { whenUnfocused: boolean },
	target: Window = window,
): () => void {
	const document = target.document;
	const update = () => {
		const away = document.hidden || (whenUnfocused && !document.hasFocus());
		document.documentElement.classList.toggle(RESTING_CLASS, away);
	};
	document.addEventListener('visibilitychange', update);
	target.addEventListener('focus', update);
	target.addEventListener('blur', update);
	update();
	return () => {
		document.removeEventListener('visibilitychange', update);
		target.removeEventListener('focus', update);
		target.removeEventListener('blur', update);
		document.documentElement.classList.remove(RESTING_CLASS);
	};
}
