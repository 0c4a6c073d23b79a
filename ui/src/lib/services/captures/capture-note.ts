// A capture's markdown note: front matter with the row's fields, then the
// transcript. Read back, a note becomes the fields of a row.
import type { Recording } from '$lib/stores';
import { readFrontMatter, writeFrontMatter } from './front-matter';

export interface MarkdownFile {
	filename: string;
	content: string;
}

export const NOTE_EXTENSION = '.md';
export const AUDIO_EXTENSION = '.wav';

// Ids become file names: only plain names of letters, digits, "-" and "_".
const CAPTURE_ID = /^[A-Za-z0-9_-]+$/;

export function isCaptureId(id: unknown): id is string {
	return typeof id === 'string' && CAPTURE_ID.test(id);
}

export const noteName = (id: string) => `${id}${NOTE_EXTENSION}`;
export const audioName = (id: string) => `${id}${AUDIO_EXTENSION}`;

export function recordingToMarkdown(row: Recording): MarkdownFile {
	const { transcript, _v, ...fields } = row;
	return {
		filename: noteName(row.id),
		content: `---\n${writeFrontMatter(fields)}\n---\n${transcript ?? ''}\n`,
	};
}

// "---", the front matter up to the first line that is exactly "---", and
// the body after it. A note with carriage returns does not match.
const NOTE = /^---\n(?:([\s\S]*?)\n)?---(?:\n([\s\S]*))?$/;

export type NoteReading =
	| { kind: 'row'; row: Record<string, unknown> & { id: string } }
	// Not a note, or a note without an id.
	| { kind: 'ignored' }
	// An id that is not a plain name.
	| { kind: 'refused'; id: unknown };

// Unquoted date-times read as instants; they are kept as ISO text in UTC.
function withIsoInstants(fields: Record<string, unknown>): Record<string, unknown> {
	const out = { ...fields };
	for (const key of ['recordedAt', 'updatedAt']) {
		const value = out[key];
		if (value instanceof Date) out[key] = value.toISOString();
	}
	return out;
}

// The row a note stands for. Throws when its front matter is not YAML.
export function markdownToRecording(text: string): NoteReading {
	const match = NOTE.exec(text);
	if (!match) return { kind: 'ignored' };
	const fields = readFrontMatter(match[1] ?? '');
	if (fields === null || typeof fields !== 'object' || Array.isArray(fields))
		return { kind: 'ignored' };
	const { id } = fields as Record<string, unknown>;
	if (id === undefined || id === null || id === '') return { kind: 'ignored' };
	if (!isCaptureId(id)) return { kind: 'refused', id };
	const record = withIsoInstants(fields as Record<string, unknown>);
	return {
		kind: 'row',
		row: {
			...record,
			id,
			title: record.title || 'Recording',
			transcriptionStatus: record.transcriptionStatus || 'DONE',
			transcript: (match[2] ?? '').trim(),
			_v: 2,
		},
	};
}
