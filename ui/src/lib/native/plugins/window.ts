// The shell's window plug-in. Without `label` a command acts on the calling
// window; the main window may also show, hide and raise the overlay.
import { pluginAction, pluginQuery } from './plugin-command';

type Size = { width: number; height: number };

const target = (label?: string) => (label === undefined ? {} : { label });

export const getAllWindows = () => pluginQuery<string[]>('window', 'get_all_windows');
export const isVisible = (label?: string) => pluginQuery<boolean>('window', 'is_visible', target(label));
export const show = (label?: string) => pluginAction('window', 'show', target(label));
export const hide = (label?: string) => pluginAction('window', 'hide', target(label));
export const setFocus = (label?: string) => pluginAction('window', 'set_focus', target(label));
export const setAlwaysOnTop = (value: boolean, label?: string) =>
	pluginAction('window', 'set_always_on_top', { ...target(label), value });
export const setSize = (size: Size, label?: string) => pluginAction('window', 'set_size', { ...target(label), ...size });
export const setMinSize = (size: Size, label?: string) =>
	pluginAction('window', 'set_min_size', { ...target(label), ...size });
// The light or dark form of the desktop theme for the application's own
// window parts; null follows the desktop.
export const setTheme = (theme: 'light' | 'dark' | null) => pluginAction('window', 'set_theme', { theme });
