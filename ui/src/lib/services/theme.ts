// The colour theme as classes on the document root. The boot page applies the
// same table from the local-storage copy before the first paint.
import { currentWindowLabel } from '$lib/native/bridge';
import { setTheme } from '$lib/native/plugins/window';

export type Theme = 'pastel' | 'dark' | 'tovra';

export const THEME_STORAGE_KEY = 'ui.theme';

const THEME_CLASSES = ['dark', 'theme-tovra'] as const;

function look(theme: string): { className: (typeof THEME_CLASSES)[number] | null; scheme: 'light' | 'dark' } {
	if (theme === 'dark') return { className: 'dark', scheme: 'dark' };
	if (theme === 'tovra') return { className: 'theme-tovra', scheme: 'light' };
	return { className: null, scheme: 'light' };
}

// The scheme toasts and other widgets should follow.
export function colourScheme(theme: string): 'light' | 'dark' {
	return look(theme).scheme;
}

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
	const { className, scheme } = look(theme);
	for (const name of THEME_CLASSES) root.classList.toggle(name, name === className);
	root.style.colorScheme = scheme;
	try {
		localStorage.setItem(THEME_STORAGE_KEY, theme);
	} catch (error) {
		// The screen is already recoloured; only the next boot's first paint differs.
		console.warn('[Theme] could not keep the theme for the next start:', error);
	}
}

// GTK draws the window's own parts (its menu bar) in the light or dark form
// of its theme: the main window tells it which. A failure changes nothing
// else.
export async function tellShellTheme(theme: string): Promise<void> {
	try {
		if (currentWindowLabel() !== 'main') return;
		await setTheme(look(theme).scheme);
	} catch (error) {
		console.warn('[Theme] could not tell the shell the theme:', error);
	}
}

// The copy the boot page reads; stands in for the setting until the settings
// store is wired to the root layout.
export function storedTheme(): string {
	try {
		return localStorage.getItem(THEME_STORAGE_KEY) ?? 'pastel';
	} catch {
		return 'pastel';
	}
}
