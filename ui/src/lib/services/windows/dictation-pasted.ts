// "A dictation was just pasted": sent by the main window when a dictation
// completes and heard by the overlay's page, which flashes its Pasted state. A shell event
// between the windows; the native side does nothing with it.
import { emit, listen, type UnlistenFn } from '$lib/native';

const DICTATION_PASTED = 'dictation-pasted';

export const sendDictationPasted = (): Promise<void> => emit(DICTATION_PASTED);

export const onDictationPasted = (handler: () => void): Promise<UnlistenFn> => listen(DICTATION_PASTED, () => handler());
