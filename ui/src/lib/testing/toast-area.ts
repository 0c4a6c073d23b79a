// The toast area of a window, for tests that read what the user is told.
import { render, waitFor } from '@testing-library/svelte';
import { toast as sonner } from 'svelte-sonner';
import { expect } from 'vitest';
import ToastArea from '$lib/components/ToastArea.svelte';

const toastsIn = (container: HTMLElement) => [...container.querySelectorAll('[data-sonner-toast]')];

// Toasts leave the shared toast state only through a mounted area, so the
// area starts by letting go of those earlier tests left behind.
export async function renderToastArea() {
	const area = render(ToastArea, { scheme: 'light' });
	sonner.dismiss();
	await waitFor(() => expect(toastsIn(area.container)).toHaveLength(0));
	return area;
}

// Each toast's title and description (null without one), in order.
export const toastTexts = (container: HTMLElement) =>
	toastsIn(container).map((toast) => [
		toast.querySelector('[data-title]')?.textContent?.trim(),
		toast.querySelector('[data-description]')?.textContent?.trim() ?? null,
	]);
