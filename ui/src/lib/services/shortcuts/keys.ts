// Browser key names as the in-app shortcuts use them: lower case, limited
// to the keys a combination may hold.
import { platform } from '$lib/native/bridge';

// The printable ASCII characters other than space, letters and digits.
export const PUNCTUATION = [...'!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~'];

export const range = (count: number, name: (i: number) => string) => Array.from({ length: count }, (_, i) => name(i));

export const MODIFIER_KEYS = [
	'control', 'shift', 'alt', 'meta', 'altgraph', 'capslock', 'numlock', 'scrolllock', 'fn', 'fnlock', 'super',
];

export const LOCAL_KEYS: ReadonlySet<string> = new Set([
	...MODIFIER_KEYS,
	...range(26, (i) => String.fromCharCode(97 + i)),
	...range(10, (i) => String(i)),
	...PUNCTUATION,
	' ', 'enter', 'tab',
	'arrowleft', 'arrowright', 'arrowup', 'arrowdown', 'home', 'end', 'pageup', 'pagedown',
	'backspace', 'delete', 'insert', 'clear', 'copy', 'cut', 'paste', 'redo', 'undo',
	...range(24, (i) => `f${i + 1}`),
	'escape', 'contextmenu', 'pause', 'break', 'printscreen', 'help',
	'mediaplaypause', 'mediaplay', 'mediapause', 'mediastop', 'mediatracknext', 'mediatrackprevious',
	'volumeup', 'volumedown', 'volumemute',
	'dead', 'compose', 'accept', 'again', 'attn', 'cancel', 'execute', 'find', 'finish', 'props', 'select',
	'zoomout', 'zoomin',
]);

// macOS types a character, not the key, while Option is held.
const OPTION_CHARACTERS: Readonly<Record<string, string>> = {
	å: 'a', '∫': 'b', ç: 'c', '∂': 'd', ƒ: 'f', '©': 'g', '˙': 'h', '∆': 'j', '˚': 'k', '¬': 'l', µ: 'm',
	ø: 'o', π: 'p', œ: 'q', '®': 'r', ß: 's', '†': 't', '√': 'v', '∑': 'w', '≈': 'x', '¥': 'y', Ω: 'z',
	º: '0', '¡': '1', '™': '2', '£': '3', '¢': '4', '•': '8', ª: '9',
	'"': '[', "'": ']', '–': '-', '÷': '/', '≥': '.', '≤': ',',
};

// The key's name for matching, or null for a key no combination can use.
export function localKeyName(eventKey: string, options: { optionHeld: boolean; macos: boolean }): string | null {
	let key = eventKey.toLowerCase();
	if (options.macos && options.optionHeld) key = OPTION_CHARACTERS[key] ?? key;
	return LOCAL_KEYS.has(key) ? key : null;
}

const TEXT_INPUT_TYPES = new Set([
	'text', 'password', 'email', 'url', 'tel', 'search', 'number', 'date', 'time', 'datetime-local', 'month', 'week',
]);

// Keys typed here are text, never shortcuts.
export function isTextEntry(element: Element | null): boolean {
	if (!element) return false;
	const tag = element.tagName.toLowerCase();
	if (tag === 'input') return TEXT_INPUT_TYPES.has((element as HTMLInputElement).type.toLowerCase());
	if (tag === 'textarea') return true;
	if (element.getAttribute('contenteditable') === 'true') return true;
	return element.getAttribute('role') === 'textbox';
}

// The page's platform, read when needed: the bridge may arrive after this
// module loads, and without one the page is not on macOS.
export function onMacos(): boolean {
	try {
		return platform() === 'macos';
	} catch {
		return false;
	}
}

// The key held to dictate: Fn on macOS; elsewhere the stand-in the native
// key listener watches.
export function dictationKeyName(): string {
	return onMacos() ? 'Fn' : 'Right Control';
}
