import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { commands, type CommandId } from '$lib/commands';
import { settings } from '$lib/stores';
import { DEFAULT_LOCAL_SHORTCUTS, localShortcutKey } from './defaults';
import { localShortcutManager } from './local-shortcut-manager';
import { keyCombinationOf, registerLocalCommands } from './local-shortcuts';
import { resetLocalShortcutsIfDuplicated } from './duplicates';

const notify = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock('$lib/rpc', () => ({ rpc: { notify } }));
vi.mock('$lib/rpc/notify', () => ({ notify }));

let bridge: FakeBridge;
let detach: () => void;
const store = (values: Partial<Record<CommandId, string | null>>) => {
	const all = { ...DEFAULT_LOCAL_SHORTCUTS, ...values };
	for (const c of commands) settings.set(localShortcutKey(c.id), all[c.id]);
};
const press = (key: string, type: 'keydown' | 'keyup') => window.dispatchEvent(new KeyboardEvent(type, { key }));
const tap = (...keys: string[]) => {
	for (const key of keys) press(key, 'keydown');
	for (const key of [...keys].reverse()) press(key, 'keyup');
};
const dictation = () => bridge.calls.map((c) => c.command).filter((c) => c.endsWith('_dictation'));

beforeEach(() => {
	bridge = installFakeBridge();
	for (const command of ['start_dictation', 'stop_dictation', 'cancel_dictation']) bridge.handle(command, null);
	localShortcutManager.unregisterAll();
	detach = localShortcutManager.listen();
	notify.success.mockReset();
	store({});
});
afterEach(() => detach());

describe('local registration at start-up', () => {
	it('binds the stored combinations: p talks, c cancels, an unset command is unbound', async () => {
		store({ stopManualRecording: 'Control+Shift+S' });
		expect(await registerLocalCommands()).toEqual([]);
		tap('p');
		tap('c');
		tap('Control', 'Shift', 'S');
		await vi.waitFor(() =>
			expect(dictation()).toEqual(['start_dictation', 'stop_dictation', 'cancel_dictation', 'stop_dictation']),
		);

		store({ pushToTalk: null });
		await registerLocalCommands();
		bridge.calls.length = 0;
		tap('p');
		tap('c');
		await vi.waitFor(() => expect(dictation()).toEqual(['cancel_dictation']));
	});

	it('splits a stored combination at "+" into lower-case key names', () => {
		expect(keyCombinationOf('Control+Shift+P')).toEqual(['control', 'shift', 'p']);
	});

	it('duplicates reset every local shortcut to its default and bind them again', async () => {
		store({ pushToTalk: 'x', toggleManualRecording: 'y', cancelManualRecording: 'x' });
		await registerLocalCommands();
		expect(await resetLocalShortcutsIfDuplicated()).toBe(true);
		expect(commands.map((c) => settings.get(localShortcutKey(c.id)))).toEqual(['p', null, null, null, 'c']);
		expect(notify.success).toHaveBeenCalledWith(
			expect.objectContaining({
				title: 'Shortcuts reset',
				description: 'Duplicate local shortcuts detected. All local shortcuts have been reset to defaults.',
			}),
		);
		tap('y');
		tap('p');
		await vi.waitFor(() => expect(dictation()).toEqual(['start_dictation', 'stop_dictation']));
	});

	it('compares the stored texts unchanged: P and p are not duplicates', async () => {
		store({ pushToTalk: 'P', cancelManualRecording: 'p' });
		expect(await resetLocalShortcutsIfDuplicated()).toBe(false);
		expect(settings.get(localShortcutKey('pushToTalk'))).toBe('P');
	});
});
