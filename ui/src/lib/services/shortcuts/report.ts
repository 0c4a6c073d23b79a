// Registration failures of the start-up, shown together in one notification.
import { notify } from '$lib/rpc/notify';

export async function reportFailures(title: string, errors: readonly { message: string }[]): Promise<void> {
	if (errors.length === 0) return;
	await notify.error({
		title,
		description: errors.map((error) => error.message).join('\n'),
		action: { type: 'more-details', error: errors },
	});
}
