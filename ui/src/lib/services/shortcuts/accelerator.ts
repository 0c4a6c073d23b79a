// Accelerators of the global shortcuts: modifiers and one key code joined by
// "+", as the shell's global-shortcut plug-in registers them.
import { Ok, type Result } from '$lib/native';
import { GlobalShortcutErrors, type GlobalShortcutError } from './errors';
import { PUNCTUATION, onMacos, range } from './keys';

// Rank in a generated accelerator; equal ranks keep the order pressed.
const MODIFIER_RANK: Readonly<Record<string, number>> = {
	Command: 1, Cmd: 1, Control: 1, Ctrl: 1,
	Alt: 2, Option: 2,
	AltGr: 3,
	Shift: 4,
	Super: 5, Meta: 5,
};

const KEY_CODES: ReadonlySet<string> = new Set([
	...range(26, (i) => String.fromCharCode(65 + i)),
	...range(10, (i) => String(i)),
	...range(24, (i) => `F${i + 1}`),
	...PUNCTUATION,
	'Plus', 'Space', 'Tab', 'Capslock', 'Numlock', 'Scrolllock', 'Backspace', 'Delete', 'Insert', 'Return', 'Enter',
	'Up', 'Down', 'Left', 'Right', 'Home', 'End', 'PageUp', 'PageDown', 'Escape', 'Esc',
	'VolumeUp', 'VolumeDown', 'VolumeMute', 'MediaNextTrack', 'MediaPreviousTrack', 'MediaStop', 'MediaPlayPause',
	'PrintScreen',
	...range(10, (i) => `num${i}`), 'numdec', 'numadd', 'numsub', 'nummult', 'numdiv',
]);

// The shell's parser reads Command as Control, and X11 has no Command key:
// outside macOS the platform's own primary modifier is Control.
export function commandOrControl(): 'Command' | 'Control' {
	return onMacos() ? 'Command' : 'Control';
}

export function resolveCommandOrControl(accelerator: string): string {
	return accelerator.replace('CommandOrControl', commandOrControl());
}

export function isValidAccelerator(accelerator: string): boolean {
	const parts = accelerator.split('+');
	const key = parts.pop() as string;
	if (!KEY_CODES.has(key)) return false;
	return parts.every((part, i) => part in MODIFIER_RANK && parts.indexOf(part) === i);
}

// One spelling per shortcut, so that two texts the shell reads as the same
// keys ("Ctrl+Esc", "Control+Escape") name the same registration.
export function canonicalAccelerator(accelerator: string): string {
	const primary = onMacos() ? 'command' : 'control';
	const group: Readonly<Record<string, string>> = {
		command: primary, cmd: primary, commandorcontrol: primary, cmdorctrl: primary,
		control: 'control', ctrl: 'control', option: 'alt', meta: 'super',
	};
	const keys: Readonly<Record<string, string>> = { esc: 'escape', return: 'enter', '+': 'plus' };
	const parts = resolveCommandOrControl(accelerator)
		.split('+')
		.map((part) => part.trim().toLowerCase());
	const key = parts.pop() as string;
	const modifiers = [...new Set(parts.map((part) => group[part] ?? part))].sort();
	return [...modifiers, keys[key] ?? key].join('+');
}

const NAMED_KEY_CODES: Readonly<Record<string, string>> = {
	arrowup: 'Up', arrowdown: 'Down', arrowleft: 'Left', arrowright: 'Right', ' ': 'Space',
	enter: 'Enter', tab: 'Tab', escape: 'Escape', backspace: 'Backspace', delete: 'Delete', insert: 'Insert',
	home: 'Home', end: 'End', pageup: 'PageUp', pagedown: 'PageDown', printscreen: 'PrintScreen',
	volumeup: 'VolumeUp', volumedown: 'VolumeDown', volumemute: 'VolumeMute',
	mediaplaypause: 'MediaPlayPause', mediastop: 'MediaStop', mediatracknext: 'MediaNextTrack',
	mediatrackprevious: 'MediaPreviousTrack', capslock: 'Capslock', numlock: 'Numlock', scrolllock: 'Scrolllock',
};

// The Meta key is Command on macOS; elsewhere it is the Super key (a Command
// there would register Control) and Alt keeps its own name.
function modifierOf(key: string): string | undefined {
	const macos = onMacos();
	switch (key) {
		case 'control': return 'Control';
		case 'shift': return 'Shift';
		case 'alt': return macos ? 'Option' : 'Alt';
		case 'meta': return macos ? 'Command' : 'Super';
		case 'super': return 'Super';
		default: return undefined;
	}
}

function keyCodeOf(key: string): string | undefined {
	if (/^[a-z]$/.test(key) || /^f[0-9]{1,2}$/.test(key)) return key.toUpperCase();
	if (/^[0-9]$/.test(key) || PUNCTUATION.includes(key)) return key;
	return NAMED_KEY_CODES[key];
}

// Lower-case browser key names, as the shortcut screen records them. A held
// key no shortcut can use (Fn, AltGraph) is left out.
export function pressedKeysToAccelerator(pressedKeys: string[]): Result<string, GlobalShortcutError> {
	const modifiers: string[] = [];
	const keyCodes: string[] = [];
	for (const key of pressedKeys) {
		const modifier = modifierOf(key);
		if (modifier) modifiers.push(modifier);
		else {
			const code = keyCodeOf(key);
			if (code) keyCodes.push(code);
		}
	}
	return assemble(modifiers, keyCodes);
}

// What people type for a modifier, as the browser names the key (Win is
// the Meta key). Outside macOS "cmd" could mean Control (as the shell
// reads it) or the Super key it sits on: typed, it is refused there.
const TYPED_MODIFIERS: Readonly<Record<string, string>> = {
	control: 'control', ctrl: 'control', shift: 'shift', alt: 'alt', option: 'alt', opt: 'alt',
	super: 'super', meta: 'meta', win: 'meta',
};
const MACOS_TYPED_MODIFIERS: Readonly<Record<string, string>> = { cmd: 'meta', command: 'meta' };

const KEY_CODE_BY_LOWER_CASE: ReadonlyMap<string, string> = new Map([...KEY_CODES].map((code) => [code.toLowerCase(), code]));

// A shortcut typed by hand ("ctrl+shift+a", "Control+Shift+F7"): any case,
// blanks around the parts, "ctrl++" for the plus key. Every part must name
// a modifier or a key; none is dropped.
export function typedTextToAccelerator(text: string): Result<string, GlobalShortcutError> {
	const parts = text.split('+').map((part) => part.trim().toLowerCase());
	if (parts.length >= 2 && parts.at(-1) === '' && parts.at(-2) === '') parts.splice(-2, 2, 'plus');
	const modifiers: string[] = [];
	const keyCodes: string[] = [];
	for (const part of parts) {
		const typed = TYPED_MODIFIERS[part] ?? (onMacos() ? MACOS_TYPED_MODIFIERS[part] : undefined);
		const modifier = typed === undefined ? undefined : modifierOf(typed);
		const code = keyCodeOf(part) ?? KEY_CODE_BY_LOWER_CASE.get(part);
		if (modifier) modifiers.push(modifier);
		else if (code) keyCodes.push(code);
		else return GlobalShortcutErrors.UnknownKeyName({ part });
	}
	return assemble(modifiers, keyCodes);
}

function assemble(modifiers: string[], keyCodes: string[]): Result<string, GlobalShortcutError> {
	if (keyCodes.length === 0) return GlobalShortcutErrors.NoKeyCode({});
	if (keyCodes.length > 1) return GlobalShortcutErrors.MultipleKeyCodes({});
	const sorted = modifiers
		.map((name, order) => ({ name, order }))
		.sort((a, b) => MODIFIER_RANK[a.name] - MODIFIER_RANK[b.name] || a.order - b.order)
		.map(({ name }) => name);
	const accelerator = [...sorted, keyCodes[0]].join('+');
	if (!isValidAccelerator(accelerator)) return GlobalShortcutErrors.GeneratedInvalid({ accelerator });
	return Ok(accelerator);
}
