// The shell's start-at-login plug-in.
import { pluginAction, pluginQuery } from './plugin-command';

export const isEnabled = () => pluginQuery<boolean>('autostart', 'is_enabled');
export const enable = () => pluginAction('autostart', 'enable');
export const disable = () => pluginAction('autostart', 'disable');
