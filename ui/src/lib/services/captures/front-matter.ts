// The YAML of a capture note's front matter. Values are written by hand so
// that every rule holds exactly: plain where YAML reads the text back as the
// same string, single quotes otherwise, a literal block for several lines, a
// double-quoted escape form for characters that cannot stand as they are,
// and never a folded line. Reading takes YAML's core types and unquoted
// date-times.
import { CORE_SCHEMA, DUMP_SCHEMA, YAML11_SCHEMA, load, timestampTag } from 'js-yaml';

export const FRONT_MATTER_SCHEMA = CORE_SCHEMA.withTags(timestampTag);

export function readFrontMatter(text: string): unknown {
	return load(text, { schema: FRONT_MATTER_SCHEMA });
}

// Everything YAML can carry unescaped, less the characters some readers
// take as line breaks (NEL, LS, PS) and the byte-order mark.
const UNPRINTABLE = /[^\t\n\x20-\x7e\xa0-\u2027\u202a-\ud7ff\ue000-\ufefe\uff00-\ufffd\u{10000}-\u{10ffff}]/u;
const INDICATOR_START = /^[-?:,[\]{}#&*!|>'"%@`=]/;
const BLANK_START_OR_END = /^[ \t]|[ \t]$/;
// Every spelling of a boolean or null in YAML 1.1 or 1.2, and the ones
// older readers know.
const KEYWORD = /^(?:y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|null|Null|NULL|~)$/;

function readsBackAsItself(text: string): boolean {
	for (const schema of [DUMP_SCHEMA, YAML11_SCHEMA, FRONT_MATTER_SCHEMA]) {
		try {
			if (load(text, { schema }) !== text) return false;
		} catch {
			return false;
		}
	}
	return true;
}

function needsQuotes(text: string): boolean {
	return (
		text === '' ||
		KEYWORD.test(text) ||
		INDICATOR_START.test(text) ||
		BLANK_START_OR_END.test(text) ||
		text.endsWith(':') ||
		text.includes(': ') ||
		text.includes(' #') ||
		!readsBackAsItself(text)
	);
}

const NAMED_ESCAPES: Record<string, string> = {
	'\0': '\\0',
	'\x07': '\\a',
	'\b': '\\b',
	'\t': '\\t',
	'\n': '\\n',
	'\v': '\\v',
	'\f': '\\f',
	'\r': '\\r',
	'\x1b': '\\e',
	'"': '\\"',
	'\\': '\\\\',
	'\x85': '\\N',
	'\u2028': '\\L',
	'\u2029': '\\P',
};

function doubleQuoted(text: string): string {
	let out = '"';
	for (const char of text) {
		const named = NAMED_ESCAPES[char];
		if (named) {
			out += named;
			continue;
		}
		if (!UNPRINTABLE.test(char)) {
			out += char;
			continue;
		}
		// Lone surrogates land here too, one code unit each.
		const code = char.codePointAt(0)!;
		const hex = code.toString(16).toUpperCase();
		out += code <= 0xff ? `\\x${hex.padStart(2, '0')}` : code <= 0xffff ? `\\u${hex.padStart(4, '0')}` : `\\U${hex.padStart(8, '0')}`;
	}
	return `${out}"`;
}

// A literal block under a mapping key, indented by two; an indentation
// indicator when the first line starts with a blank, and the chomping
// indicator that keeps the trailing line breaks exactly.
function literalBlock(text: string): string {
	const trailing = text.length - text.replace(/\n+$/, '').length;
	const chomping = trailing === 0 ? '-' : trailing === 1 ? '' : '+';
	const indicator = /^\n*[ ]/.test(text) ? '2' : '';
	const body = trailing > 0 ? text.slice(0, -1) : text;
	const lines = body.split('\n').map((line) => (line === '' ? '' : `  ${line}`));
	return `|${indicator}${chomping}\n${lines.join('\n')}`;
}

export function yamlScalar(value: unknown): string {
	if (value === null) return 'null';
	if (typeof value === 'boolean') return value ? 'true' : 'false';
	if (typeof value === 'number') {
		if (Number.isNaN(value)) return '.nan';
		if (!Number.isFinite(value)) return value > 0 ? '.inf' : '-.inf';
		return String(value);
	}
	if (value instanceof Date) return yamlScalar(value.toISOString());
	// A list or a map a note brought along, as a flow collection.
	if (typeof value !== 'string') return JSON.stringify(value) ?? 'null';
	if (UNPRINTABLE.test(value) || value.includes('\r') || /^\n+$/.test(value)) return doubleQuoted(value);
	if (value.includes('\n')) return literalBlock(value);
	if (needsQuotes(value)) return `'${value.replaceAll("'", "''")}'`;
	return value;
}

function yamlKey(key: string): string {
	return UNPRINTABLE.test(key) || /[\r\n]/.test(key) || needsQuotes(key) ? doubleQuoted(key) : key;
}

// One line (or block) per field; absent values are left out.
export function writeFrontMatter(fields: Record<string, unknown>): string {
	return Object.entries(fields)
		.filter(([, value]) => value !== undefined)
		.map(([key, value]) => `${yamlKey(key)}: ${yamlScalar(value)}`)
		.join('\n');
}
