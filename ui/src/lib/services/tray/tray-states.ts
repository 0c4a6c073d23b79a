// The tray's five looks: the label the menu and tooltip show and the icon,
// a file shipped beside the program (not one of the web files).
export const TRAY_STATES = ['IDLE', 'RECORDING', 'TRANSCRIBING', 'PASTED', 'ERROR'] as const;
export type TrayState = (typeof TRAY_STATES)[number];

export const TRAY_STATE_LOOK: Record<TrayState, { label: string; icon: string }> = {
	IDLE: { label: '⚪ Ready', icon: 'recorder-state-icons/tovra_tray.png' },
	RECORDING: { label: '🟢 Listening', icon: 'recorder-state-icons/green_circle.png' },
	TRANSCRIBING: { label: '🟠 Transcribing', icon: 'recorder-state-icons/orange_circle.png' },
	PASTED: { label: '🔵 Pasted', icon: 'recorder-state-icons/blue_circle.png' },
	ERROR: { label: '🔴 Error', icon: 'recorder-state-icons/red_large_square.png' },
};

export const trayTooltip = (state: TrayState) => `Tovra — ${TRAY_STATE_LOOK[state].label}`;
