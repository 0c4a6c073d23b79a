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

// The folder the dialog opens in: the one holding the current model, else
// the engine's models folder. The shell falls back to the home folder when
// that does not exist (yet).
export function modelDialogStart(current: string, modelsFolder: string): string {
	const trimmed = current.replace(/[\\/]+$/, '');
	const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
	return cut > 0 ? trimmed.slice(0, cut) : modelsFolder;
}

// The chosen path, or null when the dialog was cancelled.
export async function browseForModel(options: {
	mode: ModelSelectionMode;
	title: string;
	extensions?: readonly string[];
	defaultPath?: string;
}): Promise<Result<string | null, ModelBrowseFailure>> {
	const { mode, title, extensions = [], defaultPath } = options;
	try {
		if (mode === 'file') {
			const path = await open({
				title: `Select ${title} File`,
				defaultPath,
				filters: extensions.length ? [{ name: `${title} Files`, extensions: [...extensions] }] : undefined,
			});
			return Ok(path);
		}
		const path = await open({ title: `Select ${title} Directory`, defaultPath, directory: true });
		if (path === null) return Ok(null);
		const entries = await readDir(path);
		if (entries.length === 0) return Err({ title: 'Selected directory appears to be empty' });
		return Ok(path);
	} catch (error) {
		return Err({ title: 'Failed to select model', description: extractErrorMessage(error) });
	}
}
