import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { Ok } from '$lib/native';
import { desktopServices } from '$lib/services';
import type { RuntimeStatus } from '$lib/services/windows/always-on-top';
import { deviceConfig } from '$lib/stores';
import { settings } from '$lib/stores';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { followRuntimeStatus, trayModelName, ERROR_SHOWN_MS } from './follow-runtime-status';
import { initialTrayContext, trayMenuItems } from './tray-menu';
import { createTrayIconService } from './tray-service';
import type { TrayState } from './tray-states';

const MENU_EVENT = 'tovra://menu-event';
const TRAY_EVENT = 'tovra://tray-event';
const icon = (name: string) => `/res/recorder-state-icons/${name}.png`;

let bridge: FakeBridge;
let logged: { error: ReturnType<typeof vi.spyOn> };

function installTray(configuredRid: number | null, platform = 'linux') {
	bridge = installFakeBridge({ platform });
	bridge.handle('log_local_analytics_event', null);
	bridge.handle('plugin:path|resolve_directory', ({ directory, path }: Record<string, unknown>) =>
		directory === 11 ? `/res/${path}` : `unexpected directory ${directory}`,
	);
	bridge.handle('plugin:tray|get_by_id', configuredRid);
	bridge.handle('plugin:tray|new', [3, 'tovra-tray']);
	bridge.handle('plugin:menu|new', [12, '12']);
	bridge.handle('plugin:resources|close', null);
	for (const command of ['set_menu', 'set_icon', 'set_tooltip', 'set_show_menu_on_left_click'])
		bridge.handle(`plugin:tray|${command}`, null);
}

beforeEach(() => {
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	logged = { error: vi.spyOn(console, 'error').mockImplementation(() => {}) };
	installTray(7);
});
afterEach(() => {
	vi.restoreAllMocks();
	vi.useRealTimers();
	Reflect.deleteProperty(window, 'commands');
});

const trayCalls = () =>
	bridge.calls.filter(({ command }) => command.startsWith('plugin:tray|') || command === 'plugin:menu|new');

describe('tray menu', () => {
	it('lists the information lines, disabled, then the actions between separators', () => {
		expect(trayMenuItems('IDLE', initialTrayContext())).toEqual([
			{ id: 'title', text: 'Tovra', enabled: false },
			{ id: 'state', text: 'State: ⚪ Ready', enabled: false },
			{ id: 'shortcut', text: 'Trigger: Right Control key', enabled: false },
			{ id: 'model', text: 'Model: tiny.en', enabled: false },
			{ id: 'autopaste', text: 'Auto-paste: On', enabled: false },
			{ item: 'Separator' },
			{ id: 'open', text: 'Open Tovra', enabled: true },
			{ id: 'dictate', text: 'Start Dictation', enabled: true },
			{ item: 'Separator' },
			{ id: 'quit', text: 'Quit Tovra', enabled: true },
		]);
		const texts = trayMenuItems('ERROR', { shortcut: 'F8', model: 'base.en', autoPaste: false }).map((i) =>
			'text' in i ? i.text : null,
		);
		expect(texts.slice(1, 5)).toEqual(['State: 🔴 Error', 'Trigger: F8', 'Model: base.en', 'Auto-paste: Off']);
	});
});

describe('TrayIconServiceLive', () => {
	it('gives the configured tray its menu, then swaps icon, tooltip and the menu\'s lines per state', async () => {
		const service = createTrayIconService();
		service.updateContext({ model: 'base.en', autoPaste: false });
		expect(await service.setTrayState('RECORDING')).toEqual(Ok(undefined));
		expect(await service.setTrayIcon('PASTED')).toEqual(Ok(undefined));
		const menuItems = trayMenuItems('RECORDING', { shortcut: 'Right Control key', model: 'base.en', autoPaste: false });
		const pastedItems = trayMenuItems('PASTED', { shortcut: 'Right Control key', model: 'base.en', autoPaste: false });
		expect(trayCalls()).toEqual([
			{ command: 'plugin:tray|get_by_id', args: { id: 'tovra-tray' } },
			{ command: 'plugin:menu|new', args: { kind: 'Menu', options: { items: menuItems } } },
			{ command: 'plugin:tray|set_menu', args: { rid: 7, menu: [12, 'Menu'] } },
			{ command: 'plugin:tray|set_icon', args: { rid: 7, icon: icon('tovra_tray') } },
			{ command: 'plugin:tray|set_show_menu_on_left_click', args: { rid: 7, onLeft: true } },
			{ command: 'plugin:tray|set_icon', args: { rid: 7, icon: icon('green_circle') } },
			{ command: 'plugin:tray|set_tooltip', args: { rid: 7, tooltip: 'Tovra — 🟢 Listening' } },
			{ command: 'plugin:tray|set_icon', args: { rid: 7, icon: icon('blue_circle') } },
			{ command: 'plugin:tray|set_tooltip', args: { rid: 7, tooltip: 'Tovra — 🔵 Pasted' } },
			{ command: 'plugin:menu|new', args: { kind: 'Menu', options: { items: pastedItems } } },
			{ command: 'plugin:tray|set_menu', args: { rid: 7, menu: [12, 'Menu'] } },
		]);
		// The menu it replaced is freed.
		expect(bridge.callsOf('plugin:resources|close')).toEqual([{ rid: 12 }]);
		expect(bridge.listenerCount(MENU_EVENT)).toBe(1);
	});

	// The live service is made before any bridge exists, so the line is read
	// when the menu is first built.
	it.each([
		['macos', 'Trigger: Fn key'],
		['linux', 'Trigger: Right Control key'],
	])('on %s the trigger line reads %s', async (system, line) => {
		Reflect.deleteProperty(window, '__TOVRA_IPC__');
		const service = createTrayIconService();
		installTray(7, system);
		await service.setTrayState('IDLE');
		const items = (bridge.callsOf('plugin:menu|new')[0].options as { items: { id?: string; text?: string }[] }).items;
		expect(items.find((item) => item.id === 'shortcut')?.text).toBe(line);
	});

	it('a changed context rebuilds the menu of an existing tray, and only then', async () => {
		const service = createTrayIconService();
		service.updateContext({ model: 'small' });
		expect(bridge.callsOf('plugin:menu|new')).toEqual([]);
		await service.setTrayState('IDLE');
		service.updateContext({ model: 'small' });
		service.updateContext({ autoPaste: false });
		await vi.waitFor(() => expect(bridge.callsOf('plugin:menu|new')).toHaveLength(2));
		const texts = (bridge.callsOf('plugin:menu|new')[1].options as { items: { text?: string }[] }).items.map((i) => i.text);
		expect(texts).toContain('Auto-paste: Off');
		expect(texts).toContain('Model: small');
	});

	it('makes the tray when none is configured', async () => {
		installTray(null);
		const service = createTrayIconService();
		await service.setTrayState('IDLE');
		expect(bridge.callsOf('plugin:tray|new')).toEqual([
			{
				options: {
					id: 'tovra-tray',
					icon: icon('tovra_tray'),
					menu: [12, 'Menu'],
					tooltip: 'Tovra — ⚪ Ready',
					showMenuOnLeftClick: false,
				},
			},
		]);
		expect(bridge.callsOf('plugin:tray|set_tooltip')).toEqual([{ rid: 3, tooltip: 'Tovra — ⚪ Ready' }]);
	});

	it('a tray it makes shows and focuses the main window when the left button goes down', async () => {
		installTray(null);
		for (const command of ['plugin:window|show', 'plugin:window|set_focus']) bridge.handle(command, null);
		const service = createTrayIconService();
		await service.setTrayState('IDLE');
		await service.setTrayState('RECORDING');
		const windowCalls = () => bridge.calls.filter(({ command }) => command.startsWith('plugin:window|'));
		const press = (event: object) => bridge.fire(TRAY_EVENT, { id: 'tovra-tray', type: 'Click', button: 'Left', buttonState: 'Down', ...event });
		press({ button: 'Right' });
		press({ buttonState: 'Up' });
		press({ id: 'another-tray' });
		press({ type: 'DoubleClick' });
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(windowCalls()).toEqual([]);
		press({});
		await vi.waitFor(() =>
			expect(windowCalls()).toEqual([
				{ command: 'plugin:window|show', args: { label: 'main' } },
				{ command: 'plugin:window|set_focus', args: { label: 'main' } },
			]),
		);
	});

	it('a failed change is SetIcon, logged, and leaves the tooltip; the next change tries again', async () => {
		const service = createTrayIconService();
		bridge.reject('plugin:tray|set_icon', 'Failed to read the image /res/x.png');
		const { error } = await service.setTrayState('ERROR');
		expect(error).toMatchObject({ name: 'SetIcon', message: 'Failed to set tray icon: Failed to read the image /res/x.png' });
		expect(logged.error).toHaveBeenCalledWith(
			'[Diag:tray] set_state_failed',
			expect.objectContaining({ level: 'error', details: expect.objectContaining({ state: 'ERROR' }) }),
		);
		expect(bridge.callsOf('plugin:tray|set_tooltip')).toEqual([]);
		expect(bridge.callsOf('log_local_analytics_event').length).toBeGreaterThan(0);

		bridge.handle('plugin:tray|set_icon', null);
		expect((await service.setTrayState('IDLE')).error).toBeNull();
		expect(bridge.callsOf('plugin:tray|get_by_id')).toHaveLength(2);
		expect(bridge.listenerCount(MENU_EVENT)).toBe(1);
	});
});

describe('tray menu clicks', () => {
	beforeEach(async () => {
		for (const command of ['plugin:window|show', 'plugin:window|set_focus', 'plugin:process|exit'])
			bridge.handle(command, null);
		await createTrayIconService().setTrayState('IDLE');
	});
	const click = (id: string) => bridge.fire(MENU_EVENT, id);
	const SHOW_MAIN = [
		{ command: 'plugin:window|show', args: { label: 'main' } },
		{ command: 'plugin:window|set_focus', args: { label: 'main' } },
	];
	const after = (count: number) => bridge.calls.slice(count).filter(({ command }) => command !== 'log_local_analytics_event');

	it.each([
		['open', SHOW_MAIN],
		['quit', [{ command: 'plugin:process|exit', args: { code: 0 } }]],
		['dictate', [{ command: 'toggle_native_dictation', args: {} }]],
		['title', []],
	])('"%s" calls what it stands for', async (id, expected) => {
		bridge.handle('toggle_native_dictation', null);
		const before = bridge.calls.length;
		click(id);
		await vi.waitFor(() => expect(after(before)).toEqual(expected));
	});

	it('"Start Dictation" falls back to the main window\'s toggle when the native call fails', async () => {
		bridge.reject('toggle_native_dictation', 'Runtime config is missing. Open Tovra once before using background dictation.');
		const toggle = vi.fn();
		Object.assign(window, { commands: { toggleManualRecording: toggle } });
		const before = bridge.calls.length;
		click('dictate');
		await vi.waitFor(() => expect(toggle).toHaveBeenCalledOnce());
		expect(after(before)).toEqual([{ command: 'toggle_native_dictation', args: {} }, ...SHOW_MAIN]);

		Reflect.deleteProperty(window, 'commands');
		click('dictate');
		await vi.waitFor(() =>
			expect(logged.error).toHaveBeenCalledWith(expect.stringContaining('no toggleManualRecording command')),
		);
	});
});

describe('following the runtime status', () => {
	type Step = [atMs: number, status: RuntimeStatus];
	// Statuses at times, and the tray states set, with when.
	const cases: { name: string; steps: Step[]; states: [number, TrayState][] }[] = [
		{
			name: 'Error then Idle within 1 s shows Error for 3 s',
			steps: [[0, 'Idle'], [100, 'Error'], [900, 'Idle']],
			states: [[0, 'IDLE'], [100, 'ERROR'], [100 + ERROR_SHOWN_MS, 'IDLE']],
		},
		{
			name: 'Pasting then Idle is ready at once',
			steps: [[0, 'Idle'], [50, 'Recording'], [80, 'Transcribing'], [120, 'Pasting'], [150, 'Idle']],
			states: [[0, 'IDLE'], [50, 'RECORDING'], [80, 'TRANSCRIBING'], [120, 'PASTED'], [150, 'IDLE']],
		},
		{
			name: 'a new dictation during the error cancels the reset',
			steps: [[0, 'Error'], [1000, 'Recording'], [2000, 'Idle']],
			states: [[0, 'ERROR'], [1000, 'RECORDING'], [2000, 'IDLE']],
		},
		{
			name: 'a second error starts the 3 s again',
			steps: [[0, 'Error'], [2000, 'Idle'], [2500, 'Error'], [4000, 'Idle']],
			states: [[0, 'ERROR'], [2500, 'ERROR'], [2500 + ERROR_SHOWN_MS, 'IDLE']],
		},
	];

	it.each(cases)('$name', async ({ steps, states }) => {
		vi.useFakeTimers();
		const seen: [number, TrayState][] = [];
		const setTrayState = vi.fn(async ({ state }: { state: TrayState }) => {
			seen.push([Date.now() - start, state]);
			return Ok(undefined);
		});
		const start = Date.now();
		const status = writable<RuntimeStatus>(steps[0][1]);
		const stop = followRuntimeStatus(status, setTrayState);
		for (const [at, next] of steps.slice(1)) {
			vi.advanceTimersByTime(at - (Date.now() - start));
			status.set(next);
		}
		vi.advanceTimersByTime(10_000);
		stop();
		expect(seen).toEqual(states);
	});

	it('stopping drops a pending reset', () => {
		vi.useFakeTimers();
		const setTrayState = vi.fn(async () => Ok(undefined));
		const stop = followRuntimeStatus(writable<RuntimeStatus>('Error'), setTrayState);
		stop();
		vi.advanceTimersByTime(ERROR_SHOWN_MS);
		expect(setTrayState).toHaveBeenCalledTimes(1);
	});

	// The lines follow the settings as they change, not the next status.
	it('names the selected engine\'s model and follows the model, the engine and automatic pasting as they change', async () => {
		const update = vi.spyOn(desktopServices.tray, 'updateContext');
		settings.set('transcription.service', 'whispercpp');
		deviceConfig.set('transcription.whispercpp.modelPath', '/d/models/whisper/ggml-base.en.bin');
		deviceConfig.set('transcription.parakeet.modelPath', '/d/models/parakeet/parakeet-tdt-0.6b-v3-int8');
		settings.set('output.transcription.cursor', false);
		const status = writable<RuntimeStatus>('Idle');
		const stop = followRuntimeStatus(status, async () => Ok(undefined));
		const lines = () => update.mock.calls.map(([context]) => [context.model, context.autoPaste]);
		expect(lines()).toEqual([['English Balanced (base.en)', false]]);
		deviceConfig.set('transcription.whispercpp.modelPath', '/d/models/mine.bin');
		await vi.waitFor(() => expect(lines().at(-1)).toEqual(['Custom: mine.bin', false]));
		settings.set('transcription.service', 'parakeet');
		await vi.waitFor(() => expect(lines().at(-1)).toEqual(['Parakeet TDT 0.6B v3 (INT8)', false]));
		settings.set('output.transcription.cursor', true);
		await vi.waitFor(() => expect(lines().at(-1)).toEqual(['Parakeet TDT 0.6B v3 (INT8)', true]));
		const made = update.mock.calls.length;
		status.set('Recording');
		await Promise.resolve();
		expect(update.mock.calls).toHaveLength(made);
		stop();
		settings.set('transcription.service', 'whispercpp');
		deviceConfig.set('transcription.whispercpp.modelPath', '');
		deviceConfig.set('transcription.parakeet.modelPath', '');
	});

	it.each([
		['whispercpp', '/m/whisper/ggml-base.en.bin', 'English Balanced (base.en)'],
		['whispercpp', '/m/whisper/ggml-small.bin', 'Multilingual (Better)'],
		['whispercpp', '/m/whisper/ggml-base.en.bin.part', 'Custom: ggml-base.en.bin.part'],
		['whispercpp', '/m/whisper/my-ggml-small.bin', 'Custom: my-ggml-small.bin'],
		['whispercpp', '/m/parakeet/parakeet-tdt-0.6b-v3-int8', 'Custom: parakeet-tdt-0.6b-v3-int8'],
		['parakeet', '/m/parakeet/parakeet-tdt-0.6b-v3-int8', 'Parakeet TDT 0.6B v3 (INT8)'],
		['parakeet', '/home/me/my-parakeet', 'Custom: my-parakeet'],
		['whispercpp', '', 'None'],
		['parakeet', '', 'None'],
	])('%s with the model path %s names %s', (engine, path, model) => {
		expect(trayModelName(engine, path)).toBe(model);
	});

	it('a failed change through desktopRpc is logged with its reason and title', async () => {
		bridge.reject('plugin:path|resolve_directory', 'unsupported directory 11');
		const stop = followRuntimeStatus(writable<RuntimeStatus>('Transcribing'));
		await vi.waitFor(() =>
			expect(logged.error).toHaveBeenCalledWith(
				'[Diag:tray] desktop_rpc_set_state_failed',
				expect.objectContaining({
					details: {
						state: 'TRANSCRIBING',
						reason: 'Transcribing',
						errorTitle: '⚠️ Failed to set tray state',
						errorDescription: 'Failed to set tray icon: unsupported directory 11',
					},
				}),
			),
		);
		stop();
	});
});
