// A stored key combination as the shortcut screen shows it.
const LABELS: Readonly<Record<string, string>> = {
	' ': 'Space', space: 'Space', enter: 'Enter', tab: 'Tab', control: 'Ctrl', shift: 'Shift', alt: 'Alt', meta: 'Cmd',
	altgraph: 'AltGr', capslock: 'CapsLock', numlock: 'NumLock', scrolllock: 'ScrollLock', fn: 'Fn', fnlock: 'FnLock',
	super: 'Super', arrowleft: '←', arrowright: '→', arrowup: '↑', arrowdown: '↓', home: 'Home', end: 'End',
	pageup: 'PgUp', pagedown: 'PgDn', backspace: '⌫', delete: 'Del', insert: 'Ins', clear: 'Clear', copy: 'Copy',
	cut: 'Cut', paste: 'Paste', redo: 'Redo', undo: 'Undo', escape: 'Esc', contextmenu: 'Menu', pause: 'Pause',
	break: 'Break', printscreen: 'PrtSc', help: 'Help', mediaplaypause: 'Play/Pause', mediaplay: 'Play',
	mediapause: 'Pause', mediastop: 'Stop', mediatracknext: 'Next Track', mediatrackprevious: 'Prev Track',
	volumeup: 'Vol+', volumedown: 'Vol-', volumemute: 'Mute', dead: 'Dead', compose: 'Compose', accept: 'Accept',
	again: 'Again', attn: 'Attn', cancel: 'Cancel', execute: 'Execute', find: 'Find', finish: 'Finish',
	props: 'Props', select: 'Select', zoomout: 'Zoom Out', zoomin: 'Zoom In',
};

function displayKey(part: string): string {
	const key = part.toLowerCase();
	const label = LABELS[key];
	if (label) return label;
	if (/^[a-z]$/.test(key) || /^f[0-9]{1,2}$/.test(key)) return key.toUpperCase();
	return key.charAt(0).toUpperCase() + key.slice(1);
}

export function displayCombination(combination: string): string {
	return combination.split('+').map(displayKey).join(' + ');
}
