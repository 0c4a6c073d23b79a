// The shell's clipboard plug-in: plain text on the system clipboard.
import { pluginAction, pluginQuery } from './plugin-command';

export const readText = () => pluginQuery<string>('clipboard-manager', 'read_text');
export const writeText = (text: string) => pluginAction('clipboard-manager', 'write_text', { text });
