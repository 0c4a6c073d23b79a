// Registration failures of the start-up, shown together in one notification.
import { rpc } from '$lib/rpc';

export async function reportFailures(title: string, errors: readonly { message: string }[]): Promise<void> {
	if (errors.length === 0) return;
	await rpc.notify.error({
		title,
		description: errors.map((error) => error.message).join('\n'),
		action: { type: 'more-details', error: errors },
	});
}
