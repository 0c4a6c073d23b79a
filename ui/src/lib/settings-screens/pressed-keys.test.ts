import { afterEach, beforeEach, expect, it } from 'vitest';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import { createPressedKeys, type PressedKeys } from './pressed-keys.svelte';

let unsupported: string[];
let keys: PressedKeys;
let detach: () => void;
beforeEach(() => {
	installFakeBridge();
	unsupported = [];
	keys = createPressedKeys((key) => unsupported.push(key));
	detach = keys.attach(window);
});
afterEach(() => {
	detach();
	document.body.innerHTML = '';
});

const press = (key: string, type = 'keydown', target: EventTarget = window) => {
	const event = new KeyboardEvent(type, { key, bubbles: true, cancelable: true });
	target.dispatchEvent(event);
	return event.defaultPrevented;
};

it('holds supported keys once, in order, and lets them go', () => {
	press('Control');
	press('Shift');
	press('Control');
	expect(keys.held).toEqual(['control', 'shift']);
	press('Control', 'keyup');
	expect(keys.held).toEqual(['shift']);
	window.dispatchEvent(new Event('blur'));
	expect(keys.held).toEqual([]);
});

it('warns about an unsupported key and ignores typing in a text field', () => {
	press('Unidentified');
	expect(unsupported).toEqual(['Unidentified']);
	const input = document.body.appendChild(document.createElement('input'));
	input.focus();
	press('a', 'keydown', input);
	press('§', 'keydown', input);
	expect([keys.held, unsupported]).toEqual([[], ['Unidentified']]);
});

it('takes keys from the page only while a recorder captures', () => {
	expect(press('Tab')).toBe(false);
	const release = keys.capture();
	expect(press('Enter')).toBe(true);
	release();
	release();
	expect(press('Tab')).toBe(false);
});
