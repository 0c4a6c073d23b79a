import { describe, expect, it } from 'vitest';
import type { Recording } from '$lib/stores';
import { isCaptureId, markdownToRecording, recordingToMarkdown } from './capture-note';
import { readFrontMatter, writeFrontMatter } from './front-matter';

const TIME = '2026-01-05T09:30:00.000Z';
const row = (fields: Partial<Recording> = {}): Recording => ({
	id: 'abc',
	title: 'Recording',
	recordedAt: TIME,
	updatedAt: TIME,
	transcript: 'Hello there.',
	transcriptionStatus: 'DONE',
	_v: 2,
	...fields,
});

describe('recordingToMarkdown', () => {
	it('writes the fields in stored order, times quoted, then the transcript and a line break', () => {
		expect(recordingToMarkdown(row())).toEqual({
			filename: 'abc.md',
			content: [
				'---',
				'id: abc',
				'title: Recording',
				`recordedAt: '${TIME}'`,
				`updatedAt: '${TIME}'`,
				'transcriptionStatus: DONE',
				'---',
				'Hello there.',
				'',
			].join('\n'),
		});
	});

	it('leaves absent fields out, keeps brought-along fields in place and writes an empty body', () => {
		const note = recordingToMarkdown({ ...row({ transcript: '', duration: undefined }), mood: 3 } as Recording);
		expect(note.content).toBe(
			`---\nid: abc\ntitle: Recording\nrecordedAt: '${TIME}'\nupdatedAt: '${TIME}'\ntranscriptionStatus: DONE\nmood: 3\n---\n\n`,
		);
	});
});

describe('front matter values', () => {
	// The value, how it stands after "key: ".
	const cases: [unknown, string][] = [
		['Recording', 'Recording'],
		['yes', "'yes'"],
		['No', "'No'"],
		['y', "'y'"],
		['OFF', "'OFF'"],
		['true', "'true'"],
		['12', "'12'"],
		['1.5', "'1.5'"],
		['0x1F', "'0x1F'"],
		['', "''"],
		['null', "'null'"],
		['~', "'~'"],
		[TIME, `'${TIME}'`],
		['2026-01-05T09:30:00+00:00', "'2026-01-05T09:30:00+00:00'"],
		['2026-01-05', "'2026-01-05'"],
		['note: this', "'note: this'"],
		['a:b', 'a:b'],
		['ends:', "'ends:'"],
		['a #tag', "'a #tag'"],
		['a#b', 'a#b'],
		[' leading blank', "' leading blank'"],
		['trailing blank ', "'trailing blank '"],
		['-dash', "'-dash'"],
		['?what', "'?what'"],
		['=sign', "'=sign'"],
		['@at', "'@at'"],
		['"quoted"', `'"quoted"'`],
		["'single'", "'''single'''"],
		["it's", "it's"],
		['[list', "'[list'"],
		['two\nlines', '|-\n  two\n  lines'],
		['ends with\na break\n', '|\n  ends with\n  a break'],
		['  indented\nsecond', '|2-\n    indented\n  second'],
		['bell\u0007', '"bell\\a"'],
		['nul\u0000 and \u007f', '"nul\\0 and \\x7F"'],
		['line\u2028sep', '"line\\Lsep"'],
		['cr\r\nlf', '"cr\\r\\nlf"'],
		['\n', '"\\n"'],
		['Grüße, 東京', 'Grüße, 東京'],
		[12, '12'],
		[1.5, '1.5'],
		[false, 'false'],
		[null, 'null'],
	];

	it.each(cases)('%j is written as %s and reads back the same', (value, written) => {
		const text = writeFrontMatter({ key: value });
		expect(text).toBe(`key: ${written}`);
		expect(readFrontMatter(text)).toEqual({ key: value });
	});

	it('never folds a long line', () => {
		const long = `${'word '.repeat(60)}end`;
		expect(writeFrontMatter({ title: long })).toBe(`title: ${long}`);
	});
});

describe('markdownToRecording', () => {
	const note = (...lines: string[]) => lines.join('\n');

	it('reads a note the pipeline wrote: empty title and status filled in, times kept as written', () => {
		const reading = markdownToRecording(
			note(
				'---',
				'id: native-1767605400000',
				"title: ''",
				"recordedAt: '2026-01-05T09:30:00+00:00'",
				"updatedAt: '2026-01-05T09:30:00+00:00'",
				'transcriptionStatus: DONE',
				'---',
				'  Hello from the pipeline.  ',
				'',
			),
		);
		expect(reading).toEqual({
			kind: 'row',
			row: {
				id: 'native-1767605400000',
				title: 'Recording',
				recordedAt: '2026-01-05T09:30:00+00:00',
				updatedAt: '2026-01-05T09:30:00+00:00',
				transcriptionStatus: 'DONE',
				transcript: 'Hello from the pipeline.',
				_v: 2,
			},
		});
	});

	it('turns unquoted date-times into ISO text in UTC and fills a missing status', () => {
		const reading = markdownToRecording(
			note('---', 'id: x1', 'recordedAt: 2026-01-05T10:30:00+01:00', 'updatedAt: 2026-01-05 10:30:00Z', '---', ''),
		);
		expect(reading).toMatchObject({
			kind: 'row',
			row: { recordedAt: TIME, updatedAt: '2026-01-05T10:30:00.000Z', title: 'Recording', transcriptionStatus: 'DONE', transcript: '' },
		});
	});

	it('reads back what it wrote', () => {
		const original = row({ title: 'yes', transcript: 'Line one\nline two' });
		expect(markdownToRecording(recordingToMarkdown(original).content)).toEqual({ kind: 'row', row: original });
	});

	it.each([
		['carriage returns', '---\r\nid: abc\r\n---\r\nbody\r\n'],
		['no closing line', '---\nid: abc\nbody\n'],
		['no opening line', 'id: abc\n---\nbody\n'],
		['no id', '---\ntitle: x\n---\nbody\n'],
		['an empty id', "---\nid: ''\n---\n"],
		['a list', '---\n- abc\n---\n'],
	])('ignores a note with %s', (_, text) => {
		expect(markdownToRecording(text)).toEqual({ kind: 'ignored' });
	});

	it.each([['a/b'], ['../up'], ['with space'], ['dot.ted'], ['ünï'], [12]])('refuses the id %j', (id) => {
		expect(markdownToRecording(`---\nid: ${JSON.stringify(id)}\n---\n`)).toEqual({ kind: 'refused', id });
	});

	it('throws on front matter that is not YAML', () => {
		expect(() => markdownToRecording('---\nid: [abc\n---\n')).toThrow();
	});

	it('takes as ids only plain names of letters, digits, "-" and "_"', () => {
		expect(['native-7', 'V1StGXR8_Z5jdHi6B-myT'].every(isCaptureId)).toBe(true);
		expect(['', 'a.b', 'a/b', 'a\\b', ' a'].some(isCaptureId)).toBe(false);
	});
});
