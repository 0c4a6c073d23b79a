// Jobs that run one after another: each starts when the previous one has
// settled, and a failed job does not stop the ones after it.
export interface SerialQueue {
	// The job's own outcome; the queue goes on either way.
	push<T>(job: () => Promise<T>): Promise<T>;
	// Settles once every job queued so far has finished.
	idle(): Promise<void>;
}

export function createSerialQueue(): SerialQueue {
	let tail: Promise<unknown> = Promise.resolve();
	return {
		push(job) {
			const run = tail.then(job);
			tail = run.catch(() => {});
			return run;
		},
		idle: () => tail.then(() => {}),
	};
}
