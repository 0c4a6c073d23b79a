// The shell's web-view plug-in: which windows hold a page.
import { pluginQuery } from './plugin-command';

export interface WebviewWindow {
	label: string;
	windowLabel: string;
}

export const getAllWebviews = () => pluginQuery<WebviewWindow[]>('webview', 'get_all_webviews');
