import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import type { ShortcutState } from '$lib/commands';
import { createLocalShortcutManager } from './local-shortcut-manager';

let manager: ReturnType<typeof createLocalShortcutManager>;
let detach: () => void;
let calls: string[];

function register(id: string, keyCombination: string[], on: ShortcutState[] = ['Pressed', 'Released']) {
	manager.register({ id, keyCombination, on, callback: (state) => calls.push(`${id} ${state}`) });
}

function key(type: 'keydown' | 'keyup', name: string, repeat = false) {
	const event = new KeyboardEvent(type, { key: name, repeat, cancelable: true, bubbles: true });
	(document.activeElement ?? document.body).dispatchEvent(event);
	return event;
}
const down = (name: string, repeat = false) => key('keydown', name, repeat);
const up = (name: string) => key('keyup', name);

beforeEach(() => {
	installFakeBridge();
	document.body.innerHTML = '';
	calls = [];
	manager = createLocalShortcutManager();
	detach = manager.listen();
});
afterEach(() => detach());

describe('local shortcut listener', () => {
	it('fires pressed and released once, however long the key repeats, and cancels its default', () => {
		register('pushToTalk', ['p']);
		expect(down('P').defaultPrevented).toBe(true);
		down('p', true);
		down('p', true);
		expect(up('p').defaultPrevented).toBe(true);
		expect(calls).toEqual(['pushToTalk Pressed', 'pushToTalk Released']);
		expect(down('q').defaultPrevented).toBe(false);
	});

	it.each([
		['input type=text', '<input type="text">'],
		['input without a type', '<input>'],
		['search field', '<input type="search">'],
		['text area', '<textarea></textarea>'],
		['editable element', '<div contenteditable="true" tabindex="0"></div>'],
		['text box role', '<div role="textbox" tabindex="0"></div>'],
	])('does nothing while a %s has the focus', (_, html) => {
		register('pushToTalk', ['p']);
		document.body.innerHTML = html;
		(document.body.firstElementChild as HTMLElement).focus();
		expect(down('p').defaultPrevented).toBe(false);
		up('p');
		expect(calls).toEqual([]);
	});

	it('reacts outside text fields: a checkbox or a button has the focus', () => {
		register('pushToTalk', ['p']);
		document.body.innerHTML = '<input type="checkbox"><button>b</button>';
		(document.body.firstElementChild as HTMLElement).focus();
		down('p');
		up('p');
		expect(calls).toEqual(['pushToTalk Pressed', 'pushToTalk Released']);
	});

	it('ends a shortcut pressed outside a text field that is released inside one', () => {
		register('pushToTalk', ['p']);
		document.body.innerHTML = '<input type="text">';
		down('p');
		(document.body.firstElementChild as HTMLElement).focus();
		up('p');
		expect(calls).toEqual(['pushToTalk Pressed', 'pushToTalk Released']);
	});

	it.each([
		['P first', ['p', 'shift']],
		['Shift first', ['shift', 'p']],
	])('Shift+P released %s: one press, one release', (_, releases) => {
		register('pushToTalk', ['shift', 'p']);
		down('Shift');
		down('P');
		for (const name of releases) up(name);
		expect(calls).toEqual(['pushToTalk Pressed', 'pushToTalk Released']);
	});

	it('a combination needs exactly its keys, in any order', () => {
		register('cancel', ['control', 'c'], ['Pressed']);
		down('c');
		down('Control');
		up('c');
		up('Control');
		down('Control');
		down('Shift');
		down('c');
		expect(calls).toEqual(['cancel Pressed']);
	});

	it('releasing a modifier drops the keys held with it', () => {
		register('pushToTalk', ['p']);
		down('Meta');
		down('p');
		up('Meta');
		// No key-up came for p: pressing it again fires afresh.
		down('p');
		expect(calls).toEqual(['pushToTalk Pressed']);
	});

	it.each([
		['the window loses the focus', () => window.dispatchEvent(new Event('blur'))],
		[
			'the page is hidden',
			() => {
				vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
				document.dispatchEvent(new Event('visibilitychange'));
				vi.restoreAllMocks();
			},
		],
	])('ends held shortcuts and forgets the keys when %s', (_, leave) => {
		register('pushToTalk', ['p']);
		register('cancel', ['c'], ['Pressed']);
		down('p');
		leave();
		up('p');
		down('c');
		expect(calls).toEqual(['pushToTalk Pressed', 'pushToTalk Released', 'cancel Pressed']);
	});

	it('keys no combination can use are not held; detaching stops the listener', () => {
		register('pushToTalk', ['p']);
		down('Unidentified');
		down('p');
		up('Unidentified');
		up('p');
		expect(calls).toEqual(['pushToTalk Pressed', 'pushToTalk Released']);
		detach();
		down('p');
		expect(calls).toHaveLength(2);
	});

	it('maps the characters Option types back to their keys on macOS only', () => {
		register('option-p', ['alt', 'p']);
		down('Alt');
		down('π');
		up('π');
		up('Alt');
		expect(calls).toEqual([]);
		installFakeBridge({ platform: 'macos' });
		down('Alt');
		down('π');
		up('π');
		expect(calls).toEqual(['option-p Pressed', 'option-p Released']);
	});

	it('replaces an entry by id and unregisters', () => {
		register('a', ['a']);
		register('a', ['b']);
		down('a');
		up('a');
		down('b');
		up('b');
		manager.unregister('a');
		down('b');
		expect(calls).toEqual(['a Pressed', 'a Released']);
	});
});
