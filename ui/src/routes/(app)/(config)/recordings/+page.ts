import { redirect } from '@sveltejs/kit';

// The capture history lives on the home screen.
export function load() {
	redirect(307, '/');
}
