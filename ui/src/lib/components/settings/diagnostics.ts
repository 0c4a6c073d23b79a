// The diagnostics log panel's actions, the same on both diagnostics pages.
import { extractErrorMessage } from '$lib/native';
import { openPath } from '$lib/native/plugins/opener';
import { queryClient } from '$lib/native/query';
import { rpc } from '$lib/rpc';

export async function openDiagnosticsFolder(folder: string | null | undefined): Promise<void> {
	try {
		if (!folder) throw new Error('Diagnostics folder is not available yet.');
		await openPath(folder);
	} catch (error) {
		await rpc.notify.error({
			title: 'Failed to open diagnostics folder',
			description: error === undefined || error === null ? 'Unknown error' : extractErrorMessage(error),
		});
	}
}

export async function copyDiagnosticsPath(path: string): Promise<void> {
	const { error } = await rpc.text.copyToClipboard({ text: path });
	if (error) {
		await rpc.notify.error({
			title: 'Failed to copy diagnostics path',
			description: error.message,
			action: { type: 'more-details', error },
		});
		return;
	}
	await rpc.notify.success({ title: 'Copied diagnostics path', description: path });
}

// A clear that failed says so; the paths are read again either way.
export async function clearDiagnosticsLog(): Promise<void> {
	const { error } = await rpc.analytics.clearLocalAnalyticsLog(undefined);
	await Promise.all([
		queryClient.invalidateQueries({ queryKey: rpc.analytics.getLocalAnalyticsLogPath.options.queryKey }),
		queryClient.invalidateQueries({ queryKey: rpc.analytics.getLocalAnalyticsDirectoryPath.options.queryKey }),
	]);
	if (error) {
		await rpc.notify.error(error);
		return;
	}
	await rpc.notify.success({
		title: 'Cleared local diagnostics log',
		description: 'New diagnostics entries will be written as you keep testing.',
	});
}
