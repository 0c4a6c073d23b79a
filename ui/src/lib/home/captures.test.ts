import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import { fakeRecordingsFolder, note, RECORDINGS } from '$lib/testing/fake-recordings-folder';
import { loadCaptures, noteId, parseNote } from './captures';

describe('parseNote', () => {
	it.each([
		['body and time', "---\nrecordedAt: '2024-05-01T10:00:00Z'\n---\n  Hello.\n\n", { body: 'Hello.', recordedAt: '2024-05-01T10:00:00Z' }],
		['spaces around the time', "---\nrecordedAt:   ' 2024-05-01T10:00:00Z '\n---\nHi", { body: 'Hi', recordedAt: '2024-05-01T10:00:00Z' }],
		['no time', '---\ntitle: x\n---\nHi', { body: 'Hi', recordedAt: null }],
		['a time in the body is not read', "---\n---\nrecordedAt: '2024'", { body: "recordedAt: '2024'", recordedAt: null }],
		['a body with its own rule lines', '---\n---\nA\n---\nB', { body: 'A\n---\nB', recordedAt: null }],
		['empty body', "---\nrecordedAt: '2024-05-01T10:00:00Z'\n---\n  \n", null],
		['no front matter', 'Hello', null],
		['unclosed front matter', '---\ntitle: x\nHello', null],
	])('%s', (_, text, expected) => {
		expect(parseNote(text)).toEqual(expected);
	});
});

describe('noteId', () => {
	it.each([
		['plain', '---\nid: native-1\ntitle: x\n---\nHi', 'native-1'],
		['single-quoted', "---\nid: '123'\n---\nHi", '123'],
		['double-quoted', '---\nid: "a_b"\n---\nHi', 'a_b'],
		['not a plain name', '---\nid: ../x\n---\nHi', null],
		['none in the front matter', '---\ntitle: x\n---\nid: y', null],
		['no front matter', 'id: y', null],
	])('%s', (_, text, expected) => {
		expect(noteId(text)).toBe(expected);
	});
});

describe('loadCaptures', () => {
	let folder: ReturnType<typeof fakeRecordingsFolder>;
	const now = new Date('2024-06-01T12:00:00.000Z');
	beforeEach(() => {
		folder = fakeRecordingsFolder(installFakeBridge());
	});

	it('lists recordings with a note body, newest first by the instant their time names', async () => {
		folder.put('a', note('First', '2024-05-01T10:00:00.000+00:00'));
		folder.put('b', note('Second', '2024-05-01T11:30:00+02:00'));
		folder.put('c', note('Third', '2024-05-01T10:30:00Z'));
		folder.put('no-note', null);
		folder.put('empty', note('   ', '2024-05-02T00:00:00Z'));
		folder.files.set('stray.md', { text: note('Not a recording', '2024-05-03T00:00:00Z'), mtime: 0 });
		const result = await loadCaptures(RECORDINGS, () => now);
		expect(result.data?.map((item) => [item.id, item.filename, item.transcript])).toEqual([
			['c', 'c.wav', 'Third'],
			['a', 'a.wav', 'First'],
			['b', 'b.wav', 'Second'],
		]);
	});

	it("a note without a time sorts by its recording's modification time, not as the newest", async () => {
		folder.put('old', note('Old, lost its time'), Date.parse('2024-01-01T00:00:00Z'));
		folder.put('recent', note('Recent', '2024-05-01T00:00:00Z'));
		const result = await loadCaptures(RECORDINGS, () => now);
		expect(result.data?.map((item) => [item.id, item.recordedAt])).toEqual([
			['recent', '2024-05-01T00:00:00Z'],
			['old', '2024-01-01T00:00:00.000Z'],
		]);
	});

	it('lists the folder and reads all notes in two calls, each note counting for the recording it names', async () => {
		const bridge = installFakeBridge();
		folder = fakeRecordingsFolder(bridge);
		for (let i = 0; i < 12; i++) folder.put(`n${i}`, note(`Capture ${i}`, `2024-05-01T10:${10 + i}:00Z`));
		// A note naming a recording that is not there is not listed.
		folder.files.set('lost.md', { text: note('Lost').replace('id: x', 'id: lost'), mtime: 0 });
		const result = await loadCaptures(RECORDINGS, () => now);
		expect(result.data?.map((item) => item.id)).toEqual(Array.from({ length: 12 }, (_, i) => `n${11 - i}`));
		expect(bridge.calls.map((call) => call.command)).toEqual(['plugin:fs|read_dir', 'read_markdown_files']);
	});

	it('an unlistable folder is an error', async () => {
		const fake = installFakeBridge();
		fake.reject('plugin:fs|read_dir', 'failed to read directory: denied');
		expect((await loadCaptures(RECORDINGS)).error).toContain('denied');
	});
});
