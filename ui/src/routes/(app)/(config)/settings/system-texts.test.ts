// Each settings page names this system's things: on Linux no Mac, no Fn key,
// no System Settings; on macOS the Mac texts are still there.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import type { Component } from 'svelte';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import WithQueryClient from '$lib/testing/WithQueryClient.svelte';
import { queryClient } from '$lib/native';
import { settings } from '$lib/stores';
import ShortcutsLayout from './shortcuts/+layout.svelte';

const notify = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), warning: vi.fn(), info: vi.fn() }));
vi.mock('$lib/rpc', async (original) => {
	const actual = await original<typeof import('$lib/rpc')>();
	return { ...actual, rpc: { ...actual.rpc, notify } };
});

// The forwarding pages only move on.
vi.mock('$app/navigation', async (original) => ({ ...(await original<object>()), goto: vi.fn(async () => {}) }));

const PAGES = import.meta.glob<{ default: Component }>('./**/+page.svelte', { eager: true });
const MACOS_WORDS = /\bFn\b|\bMacs?\b|macOS|System Settings|Applications|Intel|Apple|menu-bar/;

function installBridge(platform: string) {
	const bridge = installFakeBridge({ platform });
	bridge.handle('plugin:autostart|is_enabled', false);
	bridge.handle('get_local_analytics_log_path', '/d/diagnostics/local-analytics.jsonl');
	bridge.handle('get_local_analytics_directory_path', '/d/diagnostics');
	bridge.handle('log_local_analytics_event', null);
	bridge.handle('enumerate_recording_devices', ['Built-in Microphone']);
	bridge.handle('check_ffmpeg_installed', false);
	for (const command of ['set_min_size', 'set_size']) bridge.handle(`plugin:window|${command}`, null);
	bridge.handle('plugin:fs|exists', false);
	bridge.handle('plugin:fs|stat', null);
	bridge.handle('plugin:path|resolve_directory', '/d');
}

beforeEach(() => {
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	settings.set('transcription.service', 'whispercpp');
});
afterEach(() => {
	cleanup();
	queryClient.clear();
	vi.restoreAllMocks();
	delete window.__TOVRA_IPC__;
});

const pageText = (page: Component) => {
	const { container } = render(WithQueryClient, { page });
	return container.textContent ?? '';
};

it.each(Object.keys(PAGES))('%s names nothing of macOS on Linux', (path) => {
	installBridge('linux');
	expect(pageText(PAGES[path].default)).not.toMatch(MACOS_WORDS);
});

it('the shortcut pages and the general page name the dictation key of each system', () => {
	for (const [platform, key] of [
		['linux', 'Right Control'],
		['macos', 'Fn'],
	]) {
		installBridge(platform);
		expect(pageText(PAGES['./+page.svelte'].default)).toContain(`${key} key · `);
		expect(pageText(PAGES['./shortcuts/global/+page.svelte'].default)).toContain(`Hold ${key} to record.`);
		const { container } = render(ShortcutsLayout, { children: (() => {}) as never });
		expect(container.textContent).toContain(`Use the ${key} key as the primary press-to-speak trigger`);
		cleanup();
	}
});

// Only upstream projects' own pages are linked; no contact address, site or
// profile belongs to this project.
it('the about page links no contact of its own', () => {
	installBridge('linux');
	const { container } = render(WithQueryClient, { page: PAGES['./about/+page.svelte'].default });
	const links = [...container.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'));
	expect(links).toEqual(['https://github.com/ggml-org/whisper.cpp', 'https://webkitgtk.org/', 'https://svelte.dev/']);
	expect(container.textContent).not.toMatch(/@|tovra\.app|Profile/);
});
