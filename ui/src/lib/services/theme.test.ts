import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import { applyTheme, colourScheme, tellShellTheme } from './theme';

describe('applyTheme', () => {
	beforeEach(() => {
		document.documentElement.className = 'dark theme-tovra';
		localStorage.clear();
	});

	it.each([
		{ theme: 'pastel', classes: [], scheme: 'light' },
		{ theme: 'dark', classes: ['dark'], scheme: 'dark' },
		{ theme: 'tovra', classes: ['theme-tovra'], scheme: 'light' },
		{ theme: 'sepia', classes: [], scheme: 'light' },
	])('$theme puts $classes on the root with the $scheme scheme', ({ theme, classes, scheme }) => {
		applyTheme(theme);
		const root = document.documentElement;
		expect([...root.classList]).toEqual(classes);
		expect(root.style.colorScheme).toBe(scheme);
		expect(colourScheme(theme)).toBe(scheme);
		// The boot page reads this copy before the next first paint.
		expect(localStorage.getItem('ui.theme')).toBe(theme);
	});
});

describe('tellShellTheme', () => {
	it('gives the main window\'s GTK the light or dark form of its theme; the overlay leaves it', async () => {
		const main = installFakeBridge({ label: 'main' });
		main.handle('plugin:window|set_theme', null);
		for (const theme of ['dark', 'pastel', 'tovra']) await tellShellTheme(theme);
		expect(main.callsOf('plugin:window|set_theme')).toEqual([{ theme: 'dark' }, { theme: 'light' }, { theme: 'light' }]);
		const overlay = installFakeBridge({ label: 'overlay' });
		await tellShellTheme('dark');
		expect(overlay.calls).toEqual([]);
	});

	it('logs a refusal and goes on', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		installFakeBridge({ label: 'main' }).reject('plugin:window|set_theme', 'no display');
		await tellShellTheme('dark');
		expect(warn).toHaveBeenCalledWith('[Theme] could not tell the shell the theme:', 'no display');
		warn.mockRestore();
	});
});

describe('the style sheet', () => {
	const css = readFileSync('src/app.css', 'utf8');
	const block = (selector: string) => {
		const start = css.indexOf(`\n${selector} {`);
		expect(start).toBeGreaterThanOrEqual(0);
		return css.slice(start, css.indexOf('}', start));
	};
	const value = (selector: string, name: string) => block(selector).match(new RegExp(`${name}: ([^;]+);`))?.[1];

	it.each([
		{ selector: ':root', background: 'oklch(97.4% 0.004 255)', primary: 'oklch(56% 0.16 252)' },
		{ selector: '.dark', background: 'oklch(15% 0.005 255)', primary: 'oklch(69% 0.14 252)' },
		// A warm yellow primary over blue backgrounds.
		{ selector: '.theme-tovra', background: 'oklch(91% 0.038 248)', primary: 'oklch(78% 0.16 84)' },
	])('$selector defines its palette', ({ selector, background, primary }) => {
		expect(value(selector, '--background')).toBe(background);
		expect(value(selector, '--primary')).toBe(primary);
		// Every palette names the same variables.
		const names = (text: string) => [...text.matchAll(/(--[a-z-]+):/g)].map((m) => m[1]).filter((n) => n !== '--radius' && n !== '--font-sans');
		expect(names(block(selector))).toEqual(names(block('.dark')));
	});

	it('maps the utility colour names to the palette', () => {
		for (const name of ['background', 'foreground', 'primary', 'muted-foreground', 'border', 'card'])
			expect(css).toContain(`--color-${name}: var(--${name});`);
	});

	// Nothing blurs what lies beneath a floating layer here, so a see-through
	// one would show the page's text through its own.
	it.each([':root', '.dark', '.theme-tovra'])('%s gives floating layers an opaque surface', (selector) => {
		expect(value(selector, '--popover')).not.toContain('/');
	});

	it('makes cards and sidebars opaque when less transparency is preferred', () => {
		const start = css.indexOf('@media (prefers-reduced-transparency: reduce)');
		const rule = css.slice(start, css.indexOf('}', start));
		expect(rule).toContain(':root,\n\t.dark,\n\t.theme-tovra');
		for (const name of ['--card', '--popover', '--sidebar']) expect(rule).toContain(`${name}: var(--background);`);
	});
});
