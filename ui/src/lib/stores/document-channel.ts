// Keeps the instances of one document in different windows of the app in
// step. Each window opens its own instance and IndexedDB does not tell the
// others about writes, so every local update is also broadcast to the other
// same-origin pages; a window that joins asks the others for what it lacks.
import * as Y from 'yjs';

type Message = { kind: 'update'; update: Uint8Array } | { kind: 'ask'; stateVector: Uint8Array };

export interface DocumentChannel {
	// Asks the other windows for every change this instance has not seen.
	ask(): void;
	close(): void;
}

export function connectDocumentChannel(name: string, doc: Y.Doc): DocumentChannel | null {
	if (typeof BroadcastChannel === 'undefined') return null;
	const channel = new BroadcastChannel(name);
	let closed = false;
	const post = (message: Message) => {
		if (!closed) channel.postMessage(message);
	};

	const forward = (update: Uint8Array, origin: unknown) => {
		if (origin !== channel) post({ kind: 'update', update });
	};
	doc.on('update', forward);

	channel.onmessage = (event: MessageEvent<Message>) => {
		const message = event.data;
		try {
			if (message.kind === 'update') {
				Y.applyUpdate(doc, message.update, channel);
			} else if (message.kind === 'ask') {
				const missing = Y.encodeStateAsUpdate(doc, message.stateVector);
				// An update with nothing in it is two zero bytes.
				if (missing.length > 2) post({ kind: 'update', update: missing });
			}
		} catch (error) {
			console.error('[Workspace] a change from another window could not be applied:', error);
		}
	};

	return {
		ask: () => post({ kind: 'ask', stateVector: Y.encodeStateVector(doc) }),
		close() {
			closed = true;
			doc.off('update', forward);
			channel.close();
		},
	};
}
