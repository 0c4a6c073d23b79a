// The things a shortcut, the tray or a button can trigger, in the order the
// shortcut screens list them.
import { actions } from '$lib/services/recorder/actions';

export type ShortcutState = 'Pressed' | 'Released';

export type CommandId =
	| 'pushToTalk'
	| 'toggleManualRecording'
	| 'startManualRecording'
	| 'stopManualRecording'
	| 'cancelManualRecording';

export interface Command {
	id: CommandId;
	title: string;
	on: readonly ShortcutState[];
	callback: (state: ShortcutState) => void;
}

// A callback starts its action and neither waits for it nor reads its result.
export const commands: readonly Command[] = [
	{
		id: 'pushToTalk',
		title: 'Push to talk',
		on: ['Pressed', 'Released'],
		callback: (state) => void (state === 'Pressed' ? actions.startManualRecording() : actions.stopManualRecording()),
	},
	{
		id: 'toggleManualRecording',
		title: 'Toggle recording',
		on: ['Pressed'],
		callback: () => void actions.toggleManualRecording(),
	},
	{
		id: 'startManualRecording',
		title: 'Start recording',
		on: ['Pressed'],
		callback: () => void actions.startManualRecording(),
	},
	{
		id: 'stopManualRecording',
		title: 'Stop recording',
		on: ['Pressed'],
		callback: () => void actions.stopManualRecording(),
	},
	{
		id: 'cancelManualRecording',
		title: 'Cancel recording',
		on: ['Pressed'],
		callback: () => void actions.cancelManualRecording(),
	},
];

export const commandCallbacks = Object.fromEntries(commands.map((command) => [command.id, command.callback])) as Record<
	CommandId,
	Command['callback']
>;
