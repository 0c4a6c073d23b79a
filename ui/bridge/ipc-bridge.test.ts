// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import type { NativeBridge } from '../src/lib/native';

type Install = (
	target: object,
	label: string,
	handler: { postMessage(text: string): Promise<string> },
	platform: string,
) => void;

const install = new Function(
	`${readFileSync(new URL('./ipc-bridge.js', import.meta.url), 'utf8')}; return installTovraBridge;`,
)() as Install;

// A native side that records the messages and answers from a script.
function fakeNative(answer: (message: { cmd: string; payload?: unknown; bytes?: number[] }) => unknown) {
	const sent: Array<{ cmd: string; payload?: unknown; bytes?: number[] }> = [];
	const handler = {
		postMessage: vi.fn(async (text: string) => {
			const message = JSON.parse(text);
			sent.push(message);
			try {
				return JSON.stringify({ ok: true, value: answer(message) ?? null });
			} catch (error) {
				return JSON.stringify({ ok: false, value: error });
			}
		}),
	};
	const target: { __TOVRA_IPC__?: NativeBridge } = {};
	install(target, 'main', handler, 'linux');
	return { bridge: target.__TOVRA_IPC__!, sent, target };
}

describe('ipc bridge', () => {
	it('sends a command with its arguments and resolves with the result', async () => {
		const { bridge, sent } = fakeNative(() => ({ marketingVersion: '1.0.0' }));
		await expect(bridge.invoke('get_build_info')).resolves.toEqual({ marketingVersion: '1.0.0' });
		await bridge.invoke('prevent_app_nap', { reason: 'recording' });
		expect(sent).toEqual([
			{ cmd: 'get_build_info', payload: {} },
			{ cmd: 'prevent_app_nap', payload: { reason: 'recording' } },
		]);
	});

	it.each([
		['a message string', 'Failed to lock recorder: poisoned lock: another task failed inside'],
		['an error object', { name: 'ModelLoadError', message: 'no model' }],
	])('rejects with %s unchanged', async (_, value) => {
		const { bridge } = fakeNative(() => {
			throw value;
		});
		await expect(bridge.invoke('transcribe_audio_whisper', {})).rejects.toEqual(value);
	});

	it('sends a byte payload as bytes instead of arguments', async () => {
		const { bridge, sent } = fakeNative(() => null);
		await bridge.invoke('write_text', new Uint8Array([1, 2, 255]).subarray(1));
		await bridge.invoke('write_text', new Uint8Array([7]).buffer);
		expect(sent).toEqual([
			{ cmd: 'write_text', bytes: [2, 255] },
			{ cmd: 'write_text', bytes: [7] },
		]);
	});

	it('delivers an event to the listeners of that event until they stop listening', async () => {
		const { bridge, sent } = fakeNative(() => null);
		const heard: unknown[] = [];
		const stop = await bridge.listen('dictation:state-changed', (event) => heard.push(event));
		await bridge.listen('other', () => heard.push('wrong listener'));
		bridge.deliver('dictation:state-changed', { status: 'Recording' });
		await stop();
		bridge.deliver('dictation:state-changed', { status: 'Idle' });
		expect(heard).toEqual([{ event: 'dictation:state-changed', id: 1, payload: { status: 'Recording' } }]);
		expect(sent).toContainEqual({ cmd: 'plugin:event|listen', payload: { event: 'dictation:state-changed', handler: 1 } });
		expect(sent).toContainEqual({ cmd: 'plugin:event|unlisten', payload: { event: 'dictation:state-changed', eventId: 1 } });
	});

	it('forgets a listener whose registration the native side refused', async () => {
		const { bridge } = fakeNative((message) => {
			if (message.cmd === 'plugin:event|listen') throw 'Command plugin:event|listen not allowed by ACL';
		});
		const callback = vi.fn();
		await expect(bridge.listen('tovra://dictation_state', callback)).rejects.toBe(
			'Command plugin:event|listen not allowed by ACL',
		);
		bridge.deliver('tovra://dictation_state', {});
		expect(callback).not.toHaveBeenCalled();
	});

	it('keeps a listener that throws from stopping the others', async () => {
		const { bridge } = fakeNative(() => null);
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const second = vi.fn();
		await bridge.listen('e', () => {
			throw new Error('broken listener');
		});
		await bridge.listen('e', second);
		bridge.deliver('e', 1);
		expect(second).toHaveBeenCalledOnce();
		expect(error).toHaveBeenCalledOnce();
		error.mockRestore();
	});

	it('exposes the window label and platform on a bridge the page cannot replace', () => {
		const { bridge, target } = fakeNative(() => null);
		expect(bridge.label).toBe('main');
		expect(bridge.platform).toBe('linux');
		expect(Object.isFrozen(bridge)).toBe(true);
		expect(() => {
			(target as Record<string, unknown>).__TOVRA_IPC__ = {};
		}).toThrow(TypeError);
	});
});
