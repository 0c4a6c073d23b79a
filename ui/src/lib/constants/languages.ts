// The spoken languages the user can pick: English first, then automatic
// detection, then the Indian languages, then the rest by code.

export const SUPPORTED_LANGUAGES_TO_LABEL = {
	en: 'English (Default)',
	auto: 'Auto Detect',
	kn: 'Kannada (ಕನ್ನಡ)',
	hi: 'Hindi (हिन्दी)',
	ta: 'Tamil (தமிழ்)',
	te: 'Telugu (తెలుగు)',
	ml: 'Malayalam (മലയാളം)',
	bn: 'Bengali (বাংলা)',
	gu: 'Gujarati (ગુજરાતી)',
	mr: 'Marathi (मराठी)',
	pa: 'Punjabi (ਪੰਜਾਬੀ)',
	ur: 'Urdu (اردو)',
	sa: 'Sanskrit (संस्कृतम्)',
	as: 'Assamese (অসমীয়া)',
	ne: 'Nepali (नेपाली)',
	af: 'Afrikaans',
	ar: 'Arabic',
	az: 'Azerbaijani',
	be: 'Belarusian',
	bg: 'Bulgarian',
	bs: 'Bosnian',
	ca: 'Catalan',
	cs: 'Czech',
	cy: 'Welsh',
	da: 'Danish',
	de: 'German',
	el: 'Greek',
	es: 'Spanish',
	et: 'Estonian',
	fa: 'Persian',
	fi: 'Finnish',
	fr: 'French',
	gl: 'Galician',
	he: 'Hebrew',
	hr: 'Croatian',
	hu: 'Hungarian',
	hy: 'Armenian',
	id: 'Indonesian',
	is: 'Icelandic',
	it: 'Italian',
	ja: 'Japanese',
	kk: 'Kazakh',
	ko: 'Korean',
	lt: 'Lithuanian',
	lv: 'Latvian',
	mk: 'Macedonian',
	ms: 'Malay',
	nl: 'Dutch',
	no: 'Norwegian',
	pl: 'Polish',
	pt: 'Portuguese',
	ro: 'Romanian',
	ru: 'Russian',
	sk: 'Slovak',
	sl: 'Slovenian',
	sr: 'Serbian',
	sv: 'Swedish',
	sw: 'Swahili',
	th: 'Thai',
	tl: 'Tagalog',
	tr: 'Turkish',
	uk: 'Ukrainian',
	vi: 'Vietnamese',
	zh: 'Chinese',
} as const;

export type SupportedLanguage = keyof typeof SUPPORTED_LANGUAGES_TO_LABEL;

// String keys keep their insertion order, which is the order above.
export const SUPPORTED_LANGUAGES = Object.keys(SUPPORTED_LANGUAGES_TO_LABEL) as SupportedLanguage[];

export const SUPPORTED_LANGUAGES_OPTIONS: readonly { label: string; value: SupportedLanguage }[] =
	SUPPORTED_LANGUAGES.map((value) => ({ label: SUPPORTED_LANGUAGES_TO_LABEL[value], value }));

/** The display label of a language code; undefined for a code outside the list. */
export function languageLabel(code: string): string | undefined {
	return SUPPORTED_LANGUAGES_OPTIONS.find((option) => option.value === code)?.label;
}

/**
 * The language a stored setting stands for: a code of the list as it is,
 * anything else the list's default, so the settings pages and the native
 * side never disagree on what is spoken.
 */
export function effectiveLanguage(stored: string): SupportedLanguage {
	return languageLabel(stored) === undefined ? SUPPORTED_LANGUAGES[0] : (stored as SupportedLanguage);
}
