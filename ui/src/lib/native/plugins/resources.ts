// The shell's resources plug-in: frees an object the page created (a menu,
// an image, a tray) by its resource id.
import { pluginAction } from './plugin-command';

export const close = (rid: number) => pluginAction('resources', 'close', { rid });
