// The newest captures, read from the recordings folder's files: each WAV
// with a note beside it that has a body. Not from the capture table, so
// that recordings the native pipeline wrote are listed as well.
import { fs } from '$lib/native/plugins';
import { extractErrorMessage, Err, Ok, type Result } from '$lib/native';
import { isCaptureId } from '$lib/services/captures/capture-note';
import { readNotes } from '$lib/services/captures/capture-folder';

export interface CaptureItem {
	id: string;
	filename: string;
	transcript: string;
	recordedAt: string;
}

export interface ParsedNote {
	body: string;
	recordedAt: string | null;
}

// A note's front-matter lines and body lines; null without front matter.
function splitNote(text: string): { header: string[]; body: string[] } | null {
	const lines = text.split(/\r?\n/);
	if (lines[0] !== '---') return null;
	const end = lines.indexOf('---', 1);
	if (end < 0) return null;
	return { header: lines.slice(1, end), body: lines.slice(end + 1) };
}

// The body after the front matter, and the single-quoted `recordedAt`;
// null when the note has not that shape or its body is empty.
export function parseNote(text: string): ParsedNote | null {
	const note = splitNote(text);
	if (!note) return null;
	const body = note.body.join('\n').trim();
	if (body === '') return null;
	let recordedAt: string | null = null;
	for (const line of note.header) {
		const match = /^recordedAt:\s*'(.*)'$/.exec(line);
		if (match) {
			recordedAt = match[1].trim();
			break;
		}
	}
	return { body, recordedAt };
}

// The capture a note belongs to: the `id` line of its front matter (plain
// or quoted), as every note is written; null without one.
export function noteId(text: string): string | null {
	for (const line of splitNote(text)?.header ?? []) {
		const match = /^id:\s*(.*?)\s*$/.exec(line);
		if (!match) continue;
		const id = /^'(.*)'$|^"(.*)"$/.exec(match[1]);
		const value = id ? (id[1] ?? id[2]) : match[1];
		return isCaptureId(value) ? value : null;
	}
	return null;
}

const instant = (text: string) => {
	const ms = Date.parse(text);
	return Number.isNaN(ms) ? Number.NEGATIVE_INFINITY : ms;
};

export const newestFirst = (a: CaptureItem, b: CaptureItem) => instant(b.recordedAt) - instant(a.recordedAt);

// A note without `recordedAt` takes the recording's modification time, so
// an old capture whose note lost the line stays where it belongs instead of
// jumping to the top; the load time only when even that cannot be read.
async function fallbackTime(wavPath: string, now: () => Date): Promise<string> {
	try {
		const info = await fs.stat(wavPath);
		if (typeof info.mtime === 'number') return new Date(info.mtime).toISOString();
	} catch {
		// fall through to the load time
	}
	return now().toISOString();
}

async function captureOf(folder: string, id: string, note: ParsedNote, now: () => Date): Promise<CaptureItem> {
	const filename = `${id}.wav`;
	const recordedAt = note.recordedAt ?? (await fallbackTime(`${folder}/${filename}`, now));
	return { id, filename, transcript: note.body, recordedAt };
}

// The folder is listed and all its notes are read in two calls, not one
// call per note; a note counts for the recording its front matter names
// (the first such note, should two name the same one).
export async function loadCaptures(folder: string, now: () => Date = () => new Date()): Promise<Result<CaptureItem[], string>> {
	try {
		const [entries, texts] = await Promise.all([fs.readDir(folder), readNotes(folder)]);
		const wavs = new Set(entries.filter((entry) => entry.name.endsWith('.wav')).map((entry) => entry.name));
		const notes = new Map<string, ParsedNote>();
		for (const text of texts) {
			const id = noteId(text);
			if (id === null || notes.has(id) || !wavs.has(`${id}.wav`)) continue;
			const note = parseNote(text);
			if (note) notes.set(id, note);
		}
		const items = await Promise.all([...notes].map(([id, note]) => captureOf(folder, id, note, now)));
		return Ok(items.sort(newestFirst));
	} catch (error) {
		return Err(extractErrorMessage(error));
	}
}

// How many captures the folder holds, as home lists them; none when the
// folder cannot be read.
export async function countCaptures(folder: () => Promise<string>): Promise<number> {
	try {
		return (await loadCaptures(await folder())).data?.length ?? 0;
	} catch {
		return 0;
	}
}

// Removes the recording and its note; either may already be gone.
export async function removeCaptureFiles(folder: string, id: string): Promise<void> {
	await Promise.allSettled([fs.remove(`${folder}/${id}.wav`), fs.remove(`${folder}/${id}.md`)]);
}
