import { afterEach, expect, it } from 'vitest';
import { cleanup, render, waitFor } from '@testing-library/svelte';
import { installFakeBridge } from '$lib/testing/fake-bridge';
import { fakeRecordingsFolder, note } from '$lib/testing/fake-recordings-folder';
import { recordings } from '$lib/stores';
import Page from './+page.svelte';

afterEach(() => {
	cleanup();
	recordings.bulkDelete(recordings.sorted.map((row) => row.id));
});

// Captures the native pipeline wrote after the start are in the folder
// before the table adopts them: the count is the one home lists.
it('counts the captures home lists, not the rows the table holds so far', async () => {
	const bridge = installFakeBridge();
	const folder = fakeRecordingsFolder(bridge);
	folder.put('native-1', note('First.', '2026-01-05T09:30:00Z'));
	folder.put('native-2', note('Second.', '2026-01-05T09:31:00Z'));
	folder.put('native-3', null);
	const { container } = render(Page);
	await waitFor(() => expect(container.querySelector('#captures-count')?.textContent).toBe('2 saved'));
	expect(recordings.sorted).toHaveLength(0);
});
