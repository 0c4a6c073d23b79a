import { beforeEach, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { browseForModel } from './model-browse';

let bridge: FakeBridge;
beforeEach(() => {
	bridge = installFakeBridge();
});

it('opens a file dialog filtered to the extensions and answers the file', async () => {
	bridge.handle('plugin:dialog|open', '/home/u/ggml-small.bin');
	expect(await browseForModel({ mode: 'file', title: 'Whisper Model', extensions: ['bin', 'gguf'] })).toEqual({
		data: '/home/u/ggml-small.bin',
		error: null,
	});
	expect(bridge.callsOf('plugin:dialog|open')).toEqual([
		{
			options: {
				title: 'Select Whisper Model File',
				filters: [{ name: 'Whisper Model Files', extensions: ['bin', 'gguf'] }],
				multiple: false,
			},
		},
	]);
});

it('answers null when the dialog is cancelled', async () => {
	bridge.handle('plugin:dialog|open', null);
	expect((await browseForModel({ mode: 'directory', title: 'Parakeet Model' })).data).toBeNull();
	expect(bridge.callsOf('plugin:fs|read_dir')).toEqual([]);
});

it('refuses an empty model folder and accepts one with files', async () => {
	bridge.handle('plugin:dialog|open', '/home/u/parakeet');
	bridge.handle('plugin:fs|read_dir', []);
	expect((await browseForModel({ mode: 'directory', title: 'Parakeet Model' })).error).toEqual({
		title: 'Selected directory appears to be empty',
	});
	bridge.handle('plugin:fs|read_dir', [{ name: 'vocab.txt', isDirectory: false, isFile: true, isSymlink: false }]);
	expect((await browseForModel({ mode: 'directory', title: 'Parakeet Model' })).data).toBe('/home/u/parakeet');
	expect(bridge.callsOf('plugin:dialog|open')[0]).toEqual({
		options: { title: 'Select Parakeet Model Directory', directory: true, multiple: false },
	});
});

it('tells a failing dialog as a failure to select', async () => {
	bridge.reject('plugin:dialog|open', 'no display');
	expect((await browseForModel({ mode: 'file', title: 'Whisper Model' })).error).toEqual({
		title: 'Failed to select model',
		description: 'no display',
	});
});
