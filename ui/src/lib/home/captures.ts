// The newest captures, read from the recordings folder's files: each WAV
// with a note beside it that has a body. Not from the capture table, so
// that recordings the native pipeline wrote are listed as well.
import { fs } from '$lib/native/plugins';
import { extractErrorMessage, Err, Ok, type Result } from '$lib/native';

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

// The body after the front matter, and the single-quoted `recordedAt`;
// null when the note has not that shape or its body is empty.
export function parseNote(text: string): ParsedNote | null {
	const lines = text.split(/\r?\n/);
	if (lines[0] !== '---') return null;
	const end = lines.indexOf('---', 1);
	if (end < 0) return null;
	const body = lines.slice(end + 1).join('\n').trim();
	if (body === '') return null;
	let recordedAt: string | null = null;
	for (const line of lines.slice(1, end)) {
		const match = /^recordedAt:\s*'(.*)'$/.exec(line);
		if (match) {
			recordedAt = match[1].trim();
			break;
		}
	}
	return { body, recordedAt };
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

async function readCapture(folder: string, filename: string, now: () => Date): Promise<CaptureItem | null> {
	const id = filename.slice(0, -'.wav'.length);
	let note: ParsedNote | null;
	try {
		note = parseNote(await fs.readTextFile(`${folder}/${id}.md`));
	} catch {
		return null;
	}
	if (!note) return null;
	const recordedAt = note.recordedAt ?? (await fallbackTime(`${folder}/${filename}`, now));
	return { id, filename, transcript: note.body, recordedAt };
}

export async function loadCaptures(folder: string, now: () => Date = () => new Date()): Promise<Result<CaptureItem[], string>> {
	try {
		const entries = await fs.readDir(folder);
		const wavs = entries.filter((entry) => entry.name.endsWith('.wav')).map((entry) => entry.name);
		const items = await Promise.all(wavs.map((name) => readCapture(folder, name, now)));
		return Ok(items.filter((item): item is CaptureItem => item !== null).sort(newestFirst));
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
