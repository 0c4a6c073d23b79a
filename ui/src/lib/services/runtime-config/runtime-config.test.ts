import { flushSync } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deviceDefinitions, SETTINGS_DEFINITIONS, type TransformationStep } from '$lib/stores';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { buildRuntimeConfig, type RuntimeConfigSources } from './runtime-config';
import { createRuntimeConfigSync, followRuntimeConfigInputs } from './runtime-config-sync.svelte';

const DEVICE = deviceDefinitions('linux');

function step(order: number, type: TransformationStep['type'], findText = `find ${order}`): TransformationStep {
	return { id: `s${order}`, transformationId: 'rule', order, type, findText, replaceText: `replace ${order}`, useRegex: order === 2 } as TransformationStep;
}

// Stores of the given values, the rest at their defaults.
function sources(device: Record<string, unknown> = {}, settings: Record<string, unknown> = {}, steps: TransformationStep[] = []) {
	const deviceValues = new SvelteMap<string, unknown>(Object.entries(device));
	const settingValues = new SvelteMap<string, unknown>(Object.entries(settings));
	const read = (values: Map<string, unknown>, defaults: Record<string, { defaultValue: unknown }>) => (key: string) =>
		values.has(key) ? values.get(key) : defaults[key].defaultValue;
	return {
		deviceValues,
		settingValues,
		sources: {
			deviceConfig: { get: read(deviceValues, DEVICE) },
			settings: { get: read(settingValues, SETTINGS_DEFINITIONS) },
			stepsOf: (ruleId: string) => steps.filter((s) => s.transformationId === ruleId),
		} as unknown as RuntimeConfigSources,
	};
}

describe('the runtime configuration record', () => {
	it('holds the stores\u2019 values in the file\u2019s order', () => {
		const config = buildRuntimeConfig(sources().sources, () => 1700000000000);
		expect(Object.keys(config)).toEqual([
			'version', 'recordingMethod', 'recordingDeviceId', 'recordingSampleRate', 'recordingOutputFolder',
			'transcriptionEngine', 'transcriptionLanguage', 'transcriptionTranslate', 'whisperModelPath',
			'parakeetModelPath', 'autoPasteEnabled', 'selectedTextRuleId', 'textRules', 'shortcuts', 'updatedAtMs',
		]);
		expect(config).toEqual({
			version: 1,
			recordingMethod: 'native',
			recordingDeviceId: null,
			recordingSampleRate: 16000,
			recordingOutputFolder: null,
			transcriptionEngine: 'parakeet',
			transcriptionLanguage: 'en',
			transcriptionTranslate: false,
			whisperModelPath: null,
			parakeetModelPath: null,
			autoPasteEnabled: true,
			selectedTextRuleId: null,
			textRules: [],
			shortcuts: {
				toggleManualRecording: 'Control+Shift+F8',
				startManualRecording: null,
				stopManualRecording: null,
				cancelManualRecording: null,
				pushToTalk: null,
			},
			updatedAtMs: 1700000000000,
		});
	});

	const rules = [step(2, 'find_replace'), step(0, 'find_replace'), step(1, 'prompt_transform')];
	it.each([
		['language auto', {}, { 'transcription.language': 'auto' }, { transcriptionLanguage: null }],
		['language of the list', {}, { 'transcription.language': 'kn' }, { transcriptionLanguage: 'kn' }],
		['blank language as the default', {}, { 'transcription.language': '   ' }, { transcriptionLanguage: 'en' }],
		['unknown language as the default', {}, { 'transcription.language': 'xx' }, { transcriptionLanguage: 'en' }],
		['padded code as the default', {}, { 'transcription.language': ' de' }, { transcriptionLanguage: 'en' }],
		['empty model path', { 'transcription.whispercpp.modelPath': '' }, {}, { whisperModelPath: null }],
		['blank model path', { 'transcription.parakeet.modelPath': '  ' }, {}, { parakeetModelPath: null }],
		['model path', { 'transcription.parakeet.modelPath': '/m/p' }, {}, { parakeetModelPath: '/m/p' }],
		['sample rate as a number', { 'recording.native.sampleRate': '48000' }, {}, { recordingSampleRate: 48000 }],
		['output folder unchanged', { 'recording.native.outputFolder': ' /out ' }, {}, { recordingOutputFolder: ' /out ' }],
		[
			'the selected rule\u2019s find/replace steps by order',
			{},
			{ 'transformation.selectedId': 'rule' },
			{
				selectedTextRuleId: 'rule',
				textRules: [
					{ order: 0, findText: 'find 0', replaceText: 'replace 0', useRegex: false },
					{ order: 2, findText: 'find 2', replaceText: 'replace 2', useRegex: true },
				],
			},
		],
		['a rule without steps', {}, { 'transformation.selectedId': 'other' }, { selectedTextRuleId: 'other', textRules: [] }],
	])('%s', (_case, device, settings, expected) => {
		expect(buildRuntimeConfig(sources(device, settings, rules).sources)).toMatchObject(expected);
	});
});

let bridge: FakeBridge;
beforeEach(() => {
	bridge = installFakeBridge();
	bridge.handle('write_runtime_config', ({ config }: Record<string, unknown>) => ({ path: '/d/runtime-config.json', config }));
	bridge.handle('reload_native_global_shortcuts', { registered: [{ commandId: 'toggleManualRecording', accelerator: 'Control+Shift+F8' }], failed: [] });
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	vi.useRealTimers();
	vi.restoreAllMocks();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = () => bridge.calls.map((call) => call.command);
const writes = () => bridge.callsOf('write_runtime_config').map((args) => args.config as Record<string, unknown>);

describe('runtimeConfigSync', () => {
	it('reloads the native shortcuts only when the toggle or push-to-talk accelerator changed', async () => {
		const { sources: store, deviceValues } = sources();
		const sync = createRuntimeConfigSync(() => buildRuntimeConfig(store));
		const steps: [string | null, string | null, boolean][] = [
			[null, null, true], // the first check after a load
			[null, null, false], // the same settings: nothing sent
			['shortcuts.global.startManualRecording', 'Control+1', false],
			['shortcuts.global.stopManualRecording', 'Control+2', false],
			['shortcuts.global.cancelManualRecording', 'Control+3', false],
			['shortcuts.global.toggleManualRecording', 'Control+4', true],
			['shortcuts.global.pushToTalk', 'Control+5', true],
		];
		for (const [key, value, reloads] of steps) {
			if (key) deviceValues.set(key, value);
			bridge.calls.length = 0;
			await sync.syncNow();
			await settle();
			const written = key === null && !reloads ? [] : ['write_runtime_config'];
			expect(commands()).toEqual(reloads ? [...written, 'reload_native_global_shortcuts'] : written);
		}
		expect(writes()[0].shortcuts).toMatchObject({ toggleManualRecording: 'Control+4', pushToTalk: 'Control+5' });
	});

	it('a failed write still reloads, and the next write of the same pair reloads again', async () => {
		const sync = createRuntimeConfigSync(() => buildRuntimeConfig(sources().sources));
		bridge.reject('write_runtime_config', 'Failed to write runtime config: disk full');
		await sync.syncNow();
		await settle();
		expect(commands()).toEqual(['write_runtime_config', 'reload_native_global_shortcuts']);
		bridge.handle('write_runtime_config', null);
		bridge.calls.length = 0;
		await sync.syncNow();
		await settle();
		expect(commands()).toEqual(['write_runtime_config', 'reload_native_global_shortcuts']);
		expect(console.error).toHaveBeenCalledWith('[RuntimeConfig] failed to write runtime config', 'Failed to write runtime config: disk full');
	});

	it('a record that cannot be built fails that write alone, logged; the writes after it run', async () => {
		// A model path that is no text, as earlier versions could leave.
		const { sources: store, deviceValues } = sources({ 'transcription.whispercpp.modelPath': 5 });
		const sync = createRuntimeConfigSync(() => buildRuntimeConfig(store));
		await sync.syncNow();
		expect(await sync.syncNowAndReloadNativeShortcuts()).toEqual(['toggleManualRecording']);
		expect(writes()).toEqual([]);
		expect(console.error).toHaveBeenCalledWith('[RuntimeConfig] failed to write runtime config', expect.any(TypeError));
		deviceValues.set('transcription.whispercpp.modelPath', '/models/ggml-base.en.bin');
		await sync.syncNow();
		await sync.flush();
		expect(writes().map((config) => config.whisperModelPath)).toEqual(['/models/ggml-base.en.bin']);
	});

	it('writes one at a time, so the newest configuration lands last', async () => {
		const { sources: store, settingValues } = sources();
		const sync = createRuntimeConfigSync(() => buildRuntimeConfig(store));
		const answers: (() => void)[] = [];
		bridge.handle('write_runtime_config', () => new Promise<null>((resolve) => answers.push(() => resolve(null))));
		const first = sync.syncNow({ reloadNativeShortcutsOnChange: false });
		await settle();
		settingValues.set('transcription.service', 'whispercpp');
		const second = sync.syncNow({ reloadNativeShortcutsOnChange: false });
		await settle();
		expect(writes().map((config) => config.transcriptionEngine)).toEqual(['parakeet']);
		answers.shift()!();
		await first;
		await settle();
		expect(writes().map((config) => config.transcriptionEngine)).toEqual(['parakeet', 'whispercpp']);
		answers.shift()!();
		await second;
	});

	it('the start-up push answers the native owners and leaves no second write or reload to the first scheduled sync', async () => {
		const { sources: store, settingValues } = sources();
		const sync = createRuntimeConfigSync(() => buildRuntimeConfig(store));
		expect(await sync.syncNowAndReloadNativeShortcuts()).toEqual(['toggleManualRecording']);
		await sync.syncNow();
		await settle();
		expect(commands()).toEqual(['write_runtime_config', 'reload_native_global_shortcuts']);
		// A changed setting is written again.
		settingValues.set('transcription.service', 'whispercpp');
		await sync.syncNow();
		expect(writes().map((config) => config.transcriptionEngine)).toEqual(['parakeet', 'whispercpp']);
	});

	it('a failed reload is logged and leaves the interface every shortcut', async () => {
		const sync = createRuntimeConfigSync(() => buildRuntimeConfig(sources().sources));
		bridge.reject('reload_native_global_shortcuts', 'Failed to lock native shortcut manager: poisoned');
		expect(await sync.syncNowAndReloadNativeShortcuts()).toEqual([]);
		bridge.handle('reload_native_global_shortcuts', {
			registered: [],
			failed: [{ commandId: 'pushToTalk', accelerator: 'F13', reason: 'Failed to register native push-to-talk shortcut: taken' }],
		});
		expect(await sync.reloadNativeShortcuts()).toEqual([]);
		expect(console.error).toHaveBeenCalledWith('[RuntimeConfig] failed to reload native shortcuts', 'Failed to lock native shortcut manager: poisoned');
		expect(console.warn).toHaveBeenCalledWith('[RuntimeConfig] native shortcut fallback required', [
			{ commandId: 'pushToTalk', accelerator: 'F13', reason: 'Failed to register native push-to-talk shortcut: taken' },
		]);
	});

	it('writes 100 ms after the start and after the last of changes that come 50 ms apart', async () => {
		vi.useFakeTimers();
		const { sources: store, settingValues, deviceValues } = sources();
		const sync = createRuntimeConfigSync(() => buildRuntimeConfig(store));
		const stop = followRuntimeConfigInputs(sync, () => [settingValues.get('transcription.language'), deviceValues.get('shortcuts.global.startManualRecording')]);
		flushSync();
		await vi.advanceTimersByTimeAsync(99);
		expect(writes()).toHaveLength(0);
		await vi.advanceTimersByTimeAsync(1);
		expect(writes()).toHaveLength(1);

		settingValues.set('transcription.language', 'de');
		flushSync();
		await vi.advanceTimersByTimeAsync(50);
		deviceValues.set('shortcuts.global.startManualRecording', 'Control+1');
		flushSync();
		await vi.advanceTimersByTimeAsync(99);
		expect(writes()).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(writes()).toHaveLength(2);
		expect(writes()[1]).toMatchObject({ transcriptionLanguage: 'de', shortcuts: { startManualRecording: 'Control+1' } });

		// A value set again unchanged writes nothing; after the stop nothing is written.
		settingValues.set('transcription.language', 'de');
		flushSync();
		deviceValues.set('shortcuts.global.startManualRecording', 'Control+2');
		flushSync();
		stop();
		await vi.advanceTimersByTimeAsync(500);
		expect(writes()).toHaveLength(2);
	});
});
