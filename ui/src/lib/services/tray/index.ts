export * from './tray-states';
export * from './tray-menu';
export * from './tray-service';
