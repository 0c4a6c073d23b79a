// The guide opens knowing whether Accessibility is trusted; an error reads
// as not trusted.
import { permissions } from '$lib/services/permissions';

export async function load() {
	const checked = await permissions.accessibility.check();
	return { granted: checked.data === true };
}
