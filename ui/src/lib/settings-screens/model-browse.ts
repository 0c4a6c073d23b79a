// Picking a model by hand: the shell's open dialog (which also makes the
// picked path readable to the file-system plug-in), and for a model folder
// a look inside it.
import { Err, extractErrorMessage, Ok, type Result } from '$lib/native';
import { open } from '$lib/native/plugins/dialog';
import { readDir } from '$lib/native/plugins/fs';

export type ModelSelectionMode = 'file' | 'directory';

export interface ModelBrowseFailure {
	title: string;
	description?: string;
}

// The chosen path, or null when the dialog was cancelled.
export async function browseForModel(options: {
	mode: ModelSelectionMode;
	title: string;
	extensions?: readonly string[];
}): Promise<Result<string | null, ModelBrowseFailure>> {
	const { mode, title, extensions = [] } = options;
	try {
		if (mode === 'file') {
			const path = await open({
				title: `Select ${title} File`,
				filters: extensions.length ? [{ name: `${title} Files`, extensions: [...extensions] }] : undefined,
			});
			return Ok(path);
		}
		const path = await open({ title: `Select ${title} Directory`, directory: true });
		if (path === null) return Ok(null);
		const entries = await readDir(path);
		if (entries.length === 0) return Err({ title: 'Selected directory appears to be empty' });
		return Ok(path);
	} catch (error) {
		return Err({ title: 'Failed to select model', description: extractErrorMessage(error) });
	}
}
