import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import {
	canonicalAccelerator,
	commandOrControl,
	isValidAccelerator,
	pressedKeysToAccelerator,
	resolveCommandOrControl,
	typedTextToAccelerator,
} from './accelerator';

const on = (platform: string) => installFakeBridge({ platform });
afterEach(() => void on('linux'));

describe('pressedKeysToAccelerator', () => {
	it.each([
		['macos', ['meta', 'shift', 'f8'], 'Command+Shift+F8'],
		['macos', ['alt', 'p'], 'Option+P'],
		['linux', ['meta', 'shift', 'f8'], 'Shift+Super+F8'],
		['linux', ['alt', 'p'], 'Alt+P'],
		['linux', ['shift', 'control', 'a'], 'Control+Shift+A'],
		['linux', ['fn', 'a'], 'A'],
		['linux', ['altgraph', 'super', '7'], 'Super+7'],
		['linux', ['control', 'arrowup'], 'Control+Up'],
		['linux', ['control', ' '], 'Control+Space'],
		['linux', ['control', ';'], 'Control+;'],
		['linux', ['control', 'f12'], 'Control+F12'],
		['linux', ['shift', 'mediatracknext'], 'Shift+MediaNextTrack'],
	])('on %s %j gives %s', (platform, keys, accelerator) => {
		on(platform);
		expect(pressedKeysToAccelerator(keys)).toEqual({ data: accelerator, error: null });
	});

	it.each([
		[['a', 'b'], 'MultipleKeyCodes'],
		[['shift'], 'NoKeyCode'],
		[['ctrl', 'shift', 'a', 'b'], 'MultipleKeyCodes'],
		// Names are matched exactly: "Shift" and "ctrl" are no keys.
		[['Shift', 'A'], 'NoKeyCode'],
		[['control', 'f99'], 'GeneratedInvalid'],
		[['control', '+'], 'GeneratedInvalid'],
	])('%j fails with %s', (keys, name) => {
		expect(pressedKeysToAccelerator(keys).error?.name).toBe(name);
	});

	it('names the generated text when it is invalid', () => {
		expect(pressedKeysToAccelerator(['shift', 'f0']).error?.message).toBe('Generated invalid accelerator: Shift+F0');
	});
});

describe('typedTextToAccelerator', () => {
	it.each([
		['linux', 'ctrl+shift+f7', 'Control+Shift+F7'],
		['linux', 'Control+Shift+F7', 'Control+Shift+F7'],
		['linux', ' CTRL + alt + k ', 'Control+Alt+K'],
		['linux', 'opt+p', 'Alt+P'],
		['linux', 'option+p', 'Alt+P'],
		['linux', 'win+shift+d', 'Shift+Super+D'],
		['linux', 'super+d', 'Super+D'],
		['linux', 'meta+d', 'Super+D'],
		['linux', 'ctrl+space', 'Control+Space'],
		['linux', 'ctrl+esc', 'Control+Esc'],
		['linux', 'ctrl+up', 'Control+Up'],
		['linux', 'ctrl++', 'Control+Plus'],
		['linux', 'alt+;', 'Alt+;'],
		['linux', 'shift+num0', 'Shift+num0'],
		['macos', 'cmd+shift+a', 'Command+Shift+A'],
		['macos', 'command+opt+a', 'Command+Option+A'],
		['macos', 'win+a', 'Command+A'],
	])('on %s %s gives %s', (platform, text, accelerator) => {
		on(platform);
		expect(typedTextToAccelerator(text)).toEqual({ data: accelerator, error: null });
	});

	it.each([
		['ctrl+shit+a', 'UnknownKeyName', '"shit" is not a key or modifier name.'],
		['hyper+a', 'UnknownKeyName', '"hyper" is not a key or modifier name.'],
		['cmd+a', 'UnknownKeyName', '"cmd" is not one key here: write ctrl for Control or super for the Super key.'],
		['ctrl++a', 'UnknownKeyName', 'The shortcut has an empty part: join the keys with a single "+".'],
		['ctrl+shift', 'NoKeyCode', 'No valid key code found in pressed keys'],
		['ctrl+a+b', 'MultipleKeyCodes', 'Multiple key codes not allowed in accelerator'],
		['ctrl+ctrl+a', 'GeneratedInvalid', 'Generated invalid accelerator: Control+Control+A'],
		['ctrl+f25', 'GeneratedInvalid', 'Generated invalid accelerator: Control+F25'],
	])('on linux %s fails with %s', (text, name, message) => {
		expect(typedTextToAccelerator(text).error).toMatchObject({ name, message });
	});
});

describe('isValidAccelerator', () => {
	it.each([
		['Command+Shift+F8', true],
		['Control+Shift+F9', true],
		['Cmd+Command+A', true],
		['Alt+Option+AltGr+Super+Meta+Ctrl+Esc', true],
		['num0', true],
		['Super+MediaPlayPause', true],
		['Shift+Shift+A', false],
		['Control+Shift', false],
		['', false],
		['Control+a', false],
		['Hyper+A', false],
		['CommandOrControl+A', false],
		['Control+F25', false],
	])('%s is %s', (accelerator, valid) => {
		expect(isValidAccelerator(accelerator)).toBe(valid);
	});
});

describe('CommandOrControl', () => {
	it.each([
		['linux', 'Control', 'Control+Shift+F8'],
		['macos', 'Command', 'Command+Shift+F8'],
	])('on %s is %s', (platform, value, resolved) => {
		on(platform);
		expect(commandOrControl()).toBe(value);
		expect(resolveCommandOrControl('CommandOrControl+Shift+F8')).toBe(resolved);
	});

	it('names one key the way the shell does, whatever the spelling', () => {
		on('linux');
		expect(canonicalAccelerator('Ctrl+Esc')).toBe(canonicalAccelerator('Control+Escape'));
		expect(canonicalAccelerator('Shift+Command+F8')).toBe(canonicalAccelerator('CommandOrControl+Shift+F8'));
		expect(canonicalAccelerator('Meta+Option+A')).toBe(canonicalAccelerator('Alt+Super+A'));
		expect(canonicalAccelerator('Control+A')).not.toBe(canonicalAccelerator('Super+A'));
	});
});
