import { cleanup, render, waitFor } from '@testing-library/svelte';
import { afterEach, expect, it } from 'vitest';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import Page from './+page.svelte';

afterEach(() => cleanup());

it.each(['main', 'overlay'])('shows the compiled-in version and the live status in %s without a command', async (label) => {
	const bridge = installFakeBridge({ label });
	const { container } = render(Page);
	await waitFor(() => expect(container.querySelector('#version')?.textContent).toBe('Version 1.0.0'));
	bridge.fire('dictation:state-changed', { status: 'Recording', message: null });
	await waitFor(() => expect(container.querySelector('#status')?.textContent).toBe('Recording'));
	expect(bridge.calls).toEqual([]);
});
