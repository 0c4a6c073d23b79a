// Keeps the capture history within the chosen limit: while the strategy is
// "limit-count", every capture beyond the newest `retention.maxCount` loses
// its files and then its row. A row whose files could not be deleted stays,
// so that it is tried again rather than coming back from its audio file.
import { untrack } from 'svelte';
import type { Result } from '$lib/native/result';

export type RetentionStrategy = 'keep-forever' | 'limit-count';

// The ids beyond the limit, from newest-first ids.
export function retentionExcess(newestFirst: readonly string[], strategy: RetentionStrategy, maxCount: number): string[] {
	if (strategy !== 'limit-count' || newestFirst.length <= maxCount) return [];
	return newestFirst.slice(maxCount);
}

export interface RetentionInputs {
	strategy(): RetentionStrategy;
	maxCount(): number;
	// Reactive: read inside an effect, it follows the capture rows.
	newestFirstIds(): string[];
	deleteFiles(ids: string[]): Promise<Result<unknown, { message: string }>>;
	deleteRows(ids: string[]): Promise<void>;
}

// Re-evaluates on every change of the settings or the rows; returns the
// function that stops.
export function followRetention(inputs: RetentionInputs): () => void {
	// Ids whose deletion is under way are not started again meanwhile.
	const pending = new Set<string>();

	async function remove(ids: string[]) {
		for (const id of ids) pending.add(id);
		try {
			const deleted = await inputs.deleteFiles(ids);
			if (deleted.error !== null) {
				console.warn('[Retention] captures kept, their files could not be deleted:', deleted.error.message);
				return;
			}
			await inputs.deleteRows(ids);
		} catch (error) {
			console.warn('[Retention] deleting old captures failed:', error);
		} finally {
			for (const id of ids) pending.delete(id);
		}
	}

	return $effect.root(() => {
		$effect(() => {
			const excess = retentionExcess(inputs.newestFirstIds(), inputs.strategy(), inputs.maxCount()).filter(
				(id) => !pending.has(id),
			);
			if (excess.length > 0) untrack(() => void remove(excess));
		});
	});
}
