// Links that leave the application go through the opener's confined forms:
// web and mail addresses only, never a path or a program.
import { extractErrorMessage } from '$lib/native';
import { openUrl } from '$lib/native/plugins/opener';
import { rpc } from '$lib/rpc';

const ALLOWED_SCHEMES = new Set(['https:', 'http:', 'mailto:', 'tel:']);

export function isOpenableAddress(address: string): boolean {
	try {
		return ALLOWED_SCHEMES.has(new URL(address).protocol);
	} catch {
		return false;
	}
}

export async function openExternal(address: string): Promise<void> {
	try {
		if (!isOpenableAddress(address)) throw new Error(`Not a web or mail address: ${address}`);
		await openUrl(address);
	} catch (error) {
		await rpc.notify.error({ title: 'Failed to open link', description: extractErrorMessage(error) });
	}
}
