// A last-writer-wins key-value log over a shared array: every element is an
// entry {key, val, ts}; per key the higher timestamp wins, equal timestamps
// go to the later array position, so every instance that has applied the
// same updates agrees on every value. Losers are removed as they are found.
import * as Y from 'yjs';

export interface LwwEntry<V = unknown> {
	key: string;
	val: V;
	ts: number;
}

export type LwwChange<V = unknown> = { action: 'add' | 'update'; newValue: V } | { action: 'delete' };

export type LwwChangeHandler<V = unknown> = (changes: Map<string, LwwChange<V>>, origin: unknown) => void;

// Up to this many additions per transaction, positions are found by a linear
// search; above it, through a map built once for the transaction.
const LINEAR_SEARCH_LIMIT = 4;

export class LwwKeyValueStore<V = unknown> {
	readonly array: Y.Array<LwwEntry<V>>;
	private readonly doc: Y.Doc;
	private readonly winners = new Map<string, LwwEntry<V>>();
	private readonly pendingWrites = new Map<string, LwwEntry<V>>();
	private readonly pendingDeletes = new Set<string>();
	private readonly handlers = new Set<LwwChangeHandler<V>>();
	// Origin of the store's own clean-up transactions, which change no winner.
	private readonly cleanup = Symbol('lww-cleanup');
	private lastTimestamp = 0;

	constructor(array: Y.Array<LwwEntry<V>>, private readonly now: () => number = Date.now) {
		if (!array.doc) throw new Error('The key-value log needs an array that belongs to a document');
		this.array = array;
		this.doc = array.doc;
		this.open();
		this.array.observe((event) => this.process(event));
		// Pending marks only matter inside an open transaction.
		this.doc.on('afterTransaction', () => {
			this.pendingWrites.clear();
			this.pendingDeletes.clear();
		});
	}

	get lastTs(): number {
		return this.lastTimestamp;
	}

	get(key: string): V | undefined {
		if (this.pendingDeletes.has(key)) return undefined;
		const pending = this.pendingWrites.get(key);
		if (pending) return pending.val;
		return this.winners.get(key)?.val;
	}

	has(key: string): boolean {
		if (this.pendingDeletes.has(key)) return false;
		return this.pendingWrites.has(key) || this.winners.has(key);
	}

	keys(): string[] {
		const keys = new Set(this.winners.keys());
		for (const key of this.pendingWrites.keys()) keys.add(key);
		for (const key of this.pendingDeletes) keys.delete(key);
		return [...keys];
	}

	get size(): number {
		return this.keys().length;
	}

	set(key: string, val: V): void {
		const entry: LwwEntry<V> = { key, val, ts: this.timestamp() };
		this.pendingWrites.set(key, entry);
		this.pendingDeletes.delete(key);
		this.doc.transact(() => {
			const winner = this.winners.get(key);
			if (winner) this.removeElements([winner]);
			this.array.push([entry]);
		});
	}

	delete(key: string): void {
		const pending = this.pendingWrites.get(key);
		this.pendingWrites.delete(key);
		if (this.pendingDeletes.has(key)) return;
		const winner = this.winners.get(key);
		if (!winner && !pending) return;
		this.pendingDeletes.add(key);
		this.doc.transact(() => {
			// The pending write may already sit in the array of this open
			// transaction; it must not come back as a winner when it ends.
			this.removeElements([winner, pending].filter((entry) => entry !== undefined));
		});
	}

	bulkSet(pairs: readonly (readonly [string, V])[]): void {
		if (pairs.length === 0) return;
		this.doc.transact(() => {
			const entries = pairs.map(([key, val]) => {
				const entry: LwwEntry<V> = { key, val, ts: this.timestamp() };
				this.pendingWrites.set(key, entry);
				this.pendingDeletes.delete(key);
				return entry;
			});
			this.array.push(entries);
		});
	}

	bulkDelete(keys: Iterable<string>): void {
		const doomed = new Set(keys);
		if (doomed.size === 0) return;
		this.doc.transact(() => {
			for (const key of doomed) {
				this.pendingWrites.delete(key);
				this.pendingDeletes.add(key);
			}
			const positions: number[] = [];
			this.array.toArray().forEach((entry, index) => {
				if (doomed.has(entry.key)) positions.push(index);
			});
			this.deletePositions(positions);
		});
	}

	on(handler: LwwChangeHandler<V>): () => void {
		this.handlers.add(handler);
		return () => void this.handlers.delete(handler);
	}

	private timestamp(): number {
		const now = this.now();
		this.lastTimestamp = now > this.lastTimestamp ? now : this.lastTimestamp + 1;
		return this.lastTimestamp;
	}

	private open(): void {
		const losers: number[] = [];
		const positions = new Map<LwwEntry<V>, number>();
		this.array.toArray().forEach((entry, index) => {
			positions.set(entry, index);
			if (entry.ts > this.lastTimestamp) this.lastTimestamp = entry.ts;
			const winner = this.winners.get(entry.key);
			// Walking in array order, an equal timestamp goes to the later element.
			if (winner && entry.ts < winner.ts) {
				losers.push(index);
				return;
			}
			if (winner) losers.push(positions.get(winner)!);
			this.winners.set(entry.key, entry);
		});
		if (losers.length > 0) this.doc.transact(() => this.deletePositions(losers), this.cleanup);
	}

	private process(event: Y.YArrayEvent<LwwEntry<V>>): void {
		const transaction = event.transaction;
		if (transaction.origin === this.cleanup) return;
		const changes = new Map<string, LwwChange<V>>();
		const removedWinners = new Set<string>();

		for (const item of event.changes.deleted) {
			for (const entry of item.content.getContent() as LwwEntry<V>[]) {
				this.pendingDeletes.delete(entry.key);
				if (this.winners.get(entry.key) === entry) {
					this.winners.delete(entry.key);
					removedWinners.add(entry.key);
					changes.set(entry.key, { action: 'delete' });
				}
			}
		}

		const added: LwwEntry<V>[] = [];
		for (const item of event.changes.added) added.push(...(item.content.getContent() as LwwEntry<V>[]));
		let list: LwwEntry<V>[] | null = null;
		let positions: Map<LwwEntry<V>, number> | null = null;
		const positionOf = (entry: LwwEntry<V>): number => {
			list ??= this.array.toArray();
			if (added.length <= LINEAR_SEARCH_LIMIT) return list.indexOf(entry);
			if (!positions) {
				positions = new Map();
				list.forEach((element, index) => positions!.set(element, index));
			}
			return positions.get(entry) ?? -1;
		};

		const marked: LwwEntry<V>[] = [];
		// Added elements are processed in array order, as the winner rule reads.
		if (added.length > 1) added.sort((a, b) => positionOf(a) - positionOf(b));
		for (const entry of added) {
			if (entry.ts > this.lastTimestamp) this.lastTimestamp = entry.ts;
			const winner = this.winners.get(entry.key);
			if (winner) {
				const wins = entry.ts > winner.ts || (entry.ts === winner.ts && positionOf(entry) > positionOf(winner));
				if (wins) {
					this.winners.set(entry.key, entry);
					changes.set(entry.key, { action: 'update', newValue: entry.val });
					marked.push(winner);
				} else {
					marked.push(entry);
				}
			} else if (
				transaction.local &&
				removedWinners.has(entry.key) &&
				this.pendingWrites.get(entry.key) !== entry
			) {
				marked.push(entry);
			} else {
				this.winners.set(entry.key, entry);
				// A winner removed earlier in this transaction makes this a replacement.
				changes.set(entry.key, { action: changes.has(entry.key) ? 'update' : 'add', newValue: entry.val });
			}
			if (this.pendingWrites.get(entry.key) === entry) this.pendingWrites.delete(entry.key);
		}

		if (marked.length > 0) this.doc.transact(() => this.removeElements(marked), this.cleanup);
		if (changes.size === 0) return;
		for (const handler of [...this.handlers]) handler(changes, transaction.origin);
	}

	private removeElements(entries: LwwEntry<V>[]): void {
		const wanted = new Set(entries);
		const positions: number[] = [];
		this.array.toArray().forEach((entry, index) => {
			if (wanted.has(entry)) positions.push(index);
		});
		this.deletePositions(positions);
	}

	private deletePositions(positions: number[]): void {
		for (const position of [...positions].sort((a, b) => b - a)) this.array.delete(position, 1);
	}
}
