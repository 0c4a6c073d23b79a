// The shell's plug-ins, one namespace each.
export * as autostart from './autostart';
export * as clipboardManager from './clipboard-manager';
export * as dialog from './dialog';
export * as fs from './fs';
export * as globalShortcut from './global-shortcut';
export * as image from './image';
export * as macosPermissions from './macos-permissions';
export * as menu from './menu';
export * as notification from './notification';
export * as opener from './opener';
export * as path from './path';
export * as process from './process';
export * as resources from './resources';
export * as tray from './tray';
export * as webview from './webview';
export * as window from './window';
