// The shell's process plug-in: an orderly exit (a recording in progress is
// finished first) and a restart in place.
import { pluginAction } from './plugin-command';

export const exit = (code = 0) => pluginAction('process', 'exit', { code });
export const relaunch = () => pluginAction('process', 'restart');
