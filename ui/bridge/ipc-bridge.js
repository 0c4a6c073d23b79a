// The bridge between a page and the native side. The shell injects this
// script into every page of its windows before the page's own scripts run,
// followed by a call of installTovraBridge with the window's label, the
// native message handler and the operating system's platform name. Pages
// reach it as window.__TOVRA_IPC__.
//
// A call goes out as the JSON text {cmd, payload} (or {cmd, bytes} for a raw
// byte payload) and comes back as the JSON text {ok, value}: the promise
// resolves with the value, or rejects with it unchanged. Events come in
// through deliver(), which the native side calls for the events this page
// listens to.

// eslint-disable-next-line no-unused-vars
function installTovraBridge(target, label, handler, platform) {
	const listeners = new Map();
	let nextListener = 1;

	function message(command, args) {
		if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
			const bytes =
				args instanceof ArrayBuffer
					? new Uint8Array(args)
					: new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
			return { cmd: command, bytes: Array.from(bytes) };
		}
		return { cmd: command, payload: args === undefined ? {} : args };
	}

	function send(command, args) {
		let text;
		try {
			text = JSON.stringify(message(String(command), args));
		} catch (error) {
			return Promise.reject(error);
		}
		return Promise.resolve(handler.postMessage(text)).then((reply) => {
			const answer = JSON.parse(reply);
			if (answer.ok) return answer.value;
			throw answer.value;
		});
	}

	async function unlisten(event, id) {
		if (!listeners.delete(id)) return;
		await send('plugin:event|unlisten', { event, eventId: id });
	}

	const bridge = Object.freeze({
		label,
		platform,
		invoke: (command, args) => send(command, args),
		listen: async (event, callback) => {
			const id = nextListener++;
			listeners.set(id, { event, callback });
			try {
				await send('plugin:event|listen', { event, handler: id });
			} catch (error) {
				listeners.delete(id);
				throw error;
			}
			return () => unlisten(event, id);
		},
		emit: (event, payload) => send('plugin:event|emit', { event, payload }),
		emitTo: (targetLabel, event, payload) =>
			send('plugin:event|emit_to', { target: targetLabel, event, payload }),
		deliver: (event, payload) => {
			for (const [id, listener] of Array.from(listeners)) {
				if (listener.event !== event) continue;
				try {
					listener.callback({ event, id, payload });
				} catch (error) {
					console.error(error);
				}
			}
		},
	});
	Object.defineProperty(target, '__TOVRA_IPC__', {
		value: bridge,
		enumerable: false,
		configurable: false,
		writable: false,
	});
}
