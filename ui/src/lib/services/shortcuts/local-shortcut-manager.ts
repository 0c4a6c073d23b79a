// The main window's own key listener for the in-app shortcuts: they work only
// while the window has the keyboard focus, and never while typing text.
import { Ok, type Result } from '$lib/native';
import type { ShortcutState } from '$lib/commands';
import { MODIFIER_KEYS, isTextEntry, localKeyName, onMacos } from './keys';

export interface LocalShortcut {
	id: string;
	keyCombination: string[];
	callback: (state: ShortcutState) => void;
	on: readonly ShortcutState[];
}

// Releasing one of these drops every other key: some systems send no key-up
// for keys pressed while they were held.
const DROPPING_MODIFIERS = new Set(['meta', 'control', 'alt', 'shift']);

export function createLocalShortcutManager() {
	const entries = new Map<string, LocalShortcut>();
	let held: string[] = [];
	const fired = new Set<string>();

	const holdsExactly = (entry: LocalShortcut) =>
		entry.keyCombination.length === held.length && held.every((key) => entry.keyCombination.includes(key));

	const keyName = (event: KeyboardEvent) =>
		localKeyName(event.key ?? '', { optionHeld: held.includes('alt'), macos: onMacos() });

	// A shortcut that fired ends as soon as one of its keys is no longer held,
	// whatever the order of release, so a push-to-talk never stays on.
	function endFired(stillHeld: string[], event?: Event) {
		for (const entry of entries.values()) {
			if (!fired.has(entry.id) || entry.keyCombination.every((key) => stillHeld.includes(key))) continue;
			fired.delete(entry.id);
			if (!entry.on.includes('Released')) continue;
			event?.preventDefault();
			entry.callback('Released');
		}
	}

	function onKeyDown(event: KeyboardEvent) {
		if (isTextEntry(document.activeElement)) return;
		const key = keyName(event);
		if (!key) return;
		if (!held.includes(key)) held.push(key);
		for (const entry of entries.values()) {
			if (!holdsExactly(entry)) continue;
			event.preventDefault();
			if (fired.has(entry.id)) continue;
			fired.add(entry.id);
			if (entry.on.includes('Pressed')) entry.callback('Pressed');
		}
	}

	function onKeyUp(event: KeyboardEvent) {
		const key = keyName(event);
		if (!key) return;
		// A key pressed outside a text field still ends its shortcut when the
		// focus has moved into one meanwhile.
		if (isTextEntry(document.activeElement) && !held.includes(key)) return;
		let next = held.filter((k) => k !== key);
		if (DROPPING_MODIFIERS.has(key)) next = next.filter((k) => MODIFIER_KEYS.includes(k));
		endFired(next, event);
		held = next;
		if (held.length === 0) fired.clear();
	}

	function forgetAll() {
		endFired([]);
		held = [];
		fired.clear();
	}

	function onVisibilityChange() {
		if (document.visibilityState === 'hidden') forgetAll();
	}

	return {
		// Attaches the listener; the returned function detaches it.
		listen(): () => void {
			window.addEventListener('keydown', onKeyDown);
			window.addEventListener('keyup', onKeyUp);
			window.addEventListener('blur', forgetAll);
			document.addEventListener('visibilitychange', onVisibilityChange);
			return () => {
				window.removeEventListener('keydown', onKeyDown);
				window.removeEventListener('keyup', onKeyUp);
				window.removeEventListener('blur', forgetAll);
				document.removeEventListener('visibilitychange', onVisibilityChange);
			};
		},
		register(shortcut: LocalShortcut): Result<undefined, never> {
			fired.delete(shortcut.id);
			entries.set(shortcut.id, shortcut);
			return Ok(undefined);
		},
		unregister(id: string): Result<undefined, never> {
			fired.delete(id);
			entries.delete(id);
			return Ok(undefined);
		},
		unregisterAll(): Result<undefined, never> {
			fired.clear();
			entries.clear();
			return Ok(undefined);
		},
	};
}

export type LocalShortcutManager = ReturnType<typeof createLocalShortcutManager>;

export const localShortcutManager = createLocalShortcutManager();
