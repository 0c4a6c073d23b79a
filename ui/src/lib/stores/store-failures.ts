// Failures of the stores that the user should hear about. The stores load
// before anything can show a notification, so failures are kept until the
// first listener (the start-up's notification hook) subscribes.
export interface StoreFailure {
	title: string;
	description: string;
	error: unknown;
}

type Listener = (failure: StoreFailure) => void;

const listeners = new Set<Listener>();
const unheard: StoreFailure[] = [];

export function reportStoreFailure(failure: StoreFailure): void {
	console.error(`[Stores] ${failure.title}: ${failure.description}`);
	if (listeners.size === 0) {
		unheard.push(failure);
		return;
	}
	for (const listener of [...listeners]) listener(failure);
}

export function onStoreFailure(listener: Listener): () => void {
	listeners.add(listener);
	for (const failure of unheard.splice(0)) listener(failure);
	return () => void listeners.delete(listener);
}
