import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildRecord } from '$lib/build-record';
import { installFakeBridge, type FakeBridge } from '$lib/testing/fake-bridge';
import { diag, diagnosticEvent, jsonSafeDetails, sessionId } from './diag';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let bridge: FakeBridge;
beforeEach(() => {
	bridge = installFakeBridge();
	bridge.handle('log_local_analytics_event', null);
	for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
	delete window.__TOVRA_IPC__;
	vi.restoreAllMocks();
});

describe('diag', () => {
	it('appends the whole record and prints it', async () => {
		diag('tray', 'init_started', { trayId: 'main-tray' });
		diag('tray', 'eager_init_triggered');
		await settle();
		const [first, second] = bridge.callsOf('log_local_analytics_event').map((args) => args.event);
		expect(first).toEqual({
			type: 'diagnostic',
			area: 'tray',
			event: 'init_started',
			level: 'info',
			sessionId,
			build: buildRecord,
			route: { href: window.location.href, pathname: window.location.pathname },
			inShell: true,
			details: { trayId: 'main-tray' },
		});
		expect(second).not.toHaveProperty('details');
		expect((second as { sessionId: string }).sessionId).toBe(sessionId);
		expect(sessionId).toMatch(/^[0-9a-z]+-[0-9a-z]{6}$/);
		expect(Number.parseInt(sessionId.split('-')[0], 36)).toBeLessThanOrEqual(Date.now());
		expect(console.info).toHaveBeenCalledWith('[Diag:tray] init_started', first);
	});

	it.each([
		['info', () => diag('setup', 'finish_completed', { modelPath: '', activeModelId: null }), '[Diag:setup] finish_completed'],
		['warn', () => diag('fn-listener', 'readiness_check_not_ready', { readiness: null }), '[Diag:fn-listener] readiness_check_not_ready'],
		['error', () => diag('setup', 'preflight_failed', { error: 'x' }), '[Diag:setup] preflight_failed'],
	] as const)('an event the catalogue gives level %s prints to that console stream', (level, write, line) => {
		write();
		expect(console[level]).toHaveBeenCalledWith(line, expect.objectContaining({ level }));
	});

	it('a failed write is a warning, never the caller\'s failure', async () => {
		bridge.reject('log_local_analytics_event', 'Failed to create diagnostics directory: Permission denied');
		expect(
			diag('model', 'setup_model_state_changed', { modelPath: '', modelReady: false, activeModelId: null, activeModelName: null }),
		).toBeUndefined();
		await settle();
		expect(console.warn).toHaveBeenCalledWith('[Diag] Failed to persist diagnostic event', {
			area: 'model',
			event: 'setup_model_state_changed',
			error: 'Failed to create diagnostics directory: Permission denied',
		});
	});

	it('outside the shell only prints', async () => {
		delete window.__TOVRA_IPC__;
		diag('app', 'layout_mount', { build: null, userAgent: '', pathname: '/', installedSetupCompletedAt: null });
		await settle();
		expect(console.info).toHaveBeenCalledWith('[Diag:app] layout_mount', expect.objectContaining({ inShell: false }));
		expect(console.warn).not.toHaveBeenCalled();
		expect(bridge.calls).toEqual([]);
	});

	it('a new page has a new session', async () => {
		vi.resetModules();
		const fresh = await import('./diag');
		expect(fresh.sessionId).not.toBe(sessionId);
	});
});

describe('details made safe for JSON', () => {
	const failure = new TypeError('bad input');
	const cyclic: Record<string, unknown> = { name: 'loop' };
	cyclic.self = cyclic;

	it.each([
		['an error', { error: failure }, { error: { name: 'TypeError', message: 'bad input', stack: failure.stack } }],
		['an error alone', failure, { name: 'TypeError', message: 'bad input', stack: failure.stack }],
		['big integers', { bytes: 12345678901234567890n, list: [1n] }, { bytes: '12345678901234567890', list: ['1'] }],
		['plain values', { a: 1, b: [true, null, 'x'], c: undefined }, { a: 1, b: [true, null, 'x'] }],
		['a cycle', cyclic, { serializationError: expect.stringMatching(/circular/i), detailsSummary: '[object Object]' }],
	])('%s', (_name, details, expected) => {
		expect(jsonSafeDetails(details)).toEqual(expected);
		expect(diagnosticEvent('app', 'e', details).details).toEqual(expected);
	});
});
