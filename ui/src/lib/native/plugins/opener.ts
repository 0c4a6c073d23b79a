// The shell's opener: web, mail and phone addresses and the application's
// own folders, in the desktop's default application.
import { pluginAction } from './plugin-command';

export const openUrl = (url: string) => pluginAction('opener', 'open_url', { url });
export const openPath = (path: string) => pluginAction('opener', 'open_path', { path });
