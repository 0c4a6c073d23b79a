// A plug-in command by its full name. Queries answer a value; actions
// answer nothing (the shell's null does not reach the caller).
import { invoke } from '../bridge';

type Args = Record<string, unknown>;

export const pluginQuery = <T>(plugin: string, command: string, args: Args = {}) =>
	invoke<T>(`plugin:${plugin}|${command}`, args);

export async function pluginAction(plugin: string, command: string, args: Args = {}): Promise<void> {
	await invoke(`plugin:${plugin}|${command}`, args);
}
