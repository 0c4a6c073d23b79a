// One editor's take of a key combination: keys pressed within 300 ms of one
// another, or until every key is let go, make one take. Escape drops it.
export const TAKE_SETTLE_MS = 300;

export class KeyRecorder {
	listening = $state(false);
	#take: string[] = [];
	#timer: ReturnType<typeof setTimeout> | undefined;

	constructor(private readonly onTake: (keys: string[]) => void) {}

	start() {
		this.#reset();
		this.listening = true;
	}

	stop() {
		this.#reset();
		this.listening = false;
	}

	// Called with the held keys each time they change.
	update(held: readonly string[]) {
		if (!this.listening) return;
		if (held.includes('escape')) {
			this.stop();
			return;
		}
		const fresh = held.filter((key) => !this.#take.includes(key));
		if (fresh.length) {
			this.#take.push(...fresh);
			clearTimeout(this.#timer);
			this.#timer = setTimeout(() => this.#finish(), TAKE_SETTLE_MS);
		}
		if (held.length === 0 && this.#take.length) this.#finish();
	}

	#finish() {
		const keys = this.#take;
		this.stop();
		this.onTake(keys);
	}

	#reset() {
		clearTimeout(this.#timer);
		this.#timer = undefined;
		this.#take = [];
	}
}
