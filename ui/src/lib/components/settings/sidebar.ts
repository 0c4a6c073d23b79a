// The settings sidebar's entries, in order, and when each one is current.
import { Archive, Cpu, Info, Keyboard, Mic, Settings2, Shield, SlidersHorizontal, Volume2 } from '@lucide/svelte';

export const SETTINGS_SIDEBAR = [
	{ title: 'General', href: '/settings', icon: SlidersHorizontal },
	{ title: 'Dictation', href: '/settings/recording', icon: Mic },
	{ title: 'Models', href: '/settings/transcription', icon: Cpu },
	{ title: 'Keyboard', href: '/settings/shortcuts/global', icon: Keyboard, prefix: '/settings/shortcuts' },
	{ title: 'Sound', href: '/settings/sound', icon: Volume2 },
	{ title: 'Captures', href: '/settings/captures', icon: Archive },
	{ title: 'Privacy & System', href: '/settings/system', icon: Shield, prefix: '/settings/system' },
	{ title: 'Technology', href: '/settings/local-technology', icon: Settings2 },
	{ title: 'About & Credits', href: '/settings/about', icon: Info },
] as const;

export function isActiveEntry(entry: { href: string; prefix?: string }, pathname: string): boolean {
	const path = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
	return path === entry.href || (entry.prefix !== undefined && path.startsWith(entry.prefix));
}
