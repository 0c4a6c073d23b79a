// Reactive views of the workspace tables: each a map from id to valid row,
// updated per changed id; sorted and filtered lists are derived on read.
import { SvelteMap } from 'svelte/reactivity';
import type { Table, BulkOptions } from './table';
import type { Recording, Transformation, TransformationRun, TransformationStep, WorkspaceTables } from './workspace-tables';

export interface TableView<Row extends { id: string }> {
	all: SvelteMap<string, Row>;
	get(id: string): Row | undefined;
	count(): number;
	set(row: Row): void;
	update: Table<Row>['update'];
	delete(id: string): void;
	dispose(): void;
}

export function createTableView<Row extends { id: string }>(table: Table<Row>): TableView<Row> {
	const all = new SvelteMap<string, Row>(table.getAllValid().map((row) => [row.id, row]));
	const dispose = table.observe((ids) => {
		for (const id of ids) {
			const read = table.get(id);
			if (read.error === null && read.data !== null) all.set(id, read.data);
			else all.delete(id);
		}
	});
	return {
		all,
		get: (id) => all.get(id),
		count: () => all.size,
		set: (row) => table.set(row),
		update: (id, partial) => table.update(id, partial),
		delete: (id) => table.delete(id),
		dispose,
	};
}

// The instant a date-time text names, so that texts with other offsets or
// precisions compare by time; a text that names none counts as the oldest.
function instant(text: string): number {
	const time = Date.parse(text);
	return Number.isNaN(time) ? Number.MIN_SAFE_INTEGER : time;
}

const newestFirst =
	<Row>(field: (row: Row) => string) =>
	(a: Row, b: Row) =>
		instant(field(b)) - instant(field(a));

export function createRecordingsView(table: Table<Recording>) {
	const view = createTableView(table);
	return {
		...view,
		get sorted() {
			return [...view.all.values()].sort(newestFirst((recording) => recording.recordedAt));
		},
		set: (row: Recording) => table.set({ ...row, _v: 2 }),
		bulkDelete: (ids: readonly string[], options?: BulkOptions) => table.bulkDelete(ids, options),
	};
}

export function createTransformationsView(table: Table<Transformation>) {
	const view = createTableView(table);
	return {
		...view,
		get sorted() {
			return [...view.all.values()].sort((a, b) => a.title.localeCompare(b.title));
		},
	};
}

export const stepIdsOf = (table: Table<TransformationStep>, ruleId: string) =>
	table.storedIdsWhere((stored) => stored.transformationId === ruleId);

export function createTransformationStepsView(table: Table<TransformationStep>) {
	const view = createTableView(table);
	const byRule = (ruleId: string) => [...view.all.values()].filter((step) => step.transformationId === ruleId);
	return {
		...view,
		getByTransformationId: (ruleId: string) => byRule(ruleId).sort((a, b) => a.order - b.order),
		// Every stored step of the rule goes, invalid ones too.
		deleteByTransformationId: (ruleId: string) => table.bulkDelete(stepIdsOf(table, ruleId)),
	};
}

export function createTransformationRunsView(table: Table<TransformationRun>) {
	const view = createTableView(table);
	const runs = (match: (run: TransformationRun) => boolean) =>
		[...view.all.values()].filter(match).sort(newestFirst((run) => run.startedAt));
	return {
		...view,
		getByTransformationId: (ruleId: string) => runs((run) => run.transformationId === ruleId),
		getByRecordingId: (recordingId: string) => runs((run) => run.recordingId === recordingId),
		getLatestByRecordingId: (recordingId: string): TransformationRun | undefined =>
			runs((run) => run.recordingId === recordingId)[0],
		set: (run: TransformationRun) => table.set({ ...run, _v: 1 }),
	};
}

export function createWorkspaceViews(tables: WorkspaceTables) {
	return {
		recordings: createRecordingsView(tables.recordings),
		transformations: createTransformationsView(tables.transformations),
		transformationSteps: createTransformationStepsView(tables.transformationSteps),
		transformationRuns: createTransformationRunsView(tables.transformationRuns),
	};
}
