// The old capture-history route: its captures are on the home screen now.
import { redirect } from '@sveltejs/kit';

export function load(): never {
	redirect(307, '/');
}
