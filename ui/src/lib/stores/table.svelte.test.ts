import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { attachWorkspaceTables, type Recording, type TransformationRun, type TransformationStep } from './workspace-tables';
import { createWorkspaceViews } from './table-views.svelte';
import { newId } from './table';
import { newTransformation, newTransformationStep, saveTransformation } from './text-rules';

function fixture() {
	const doc = new Y.Doc({ gc: false });
	const tables = attachWorkspaceTables(doc);
	return { doc, tables, views: createWorkspaceViews(tables) };
}

const recording = (id: string, recordedAt: string, extra: Partial<Recording> = {}): Recording => ({
	id,
	title: `Capture ${id}`,
	recordedAt,
	updatedAt: recordedAt,
	transcript: '',
	transcriptionStatus: 'DONE',
	_v: 2,
	...extra,
});

const V1_ROW = {
	title: 'Old',
	subtitle: 'sub',
	timestamp: '2024-01-02T03:04:05.000Z',
	createdAt: '2024-01-02T03:04:06.000Z',
	updatedAt: '2024-01-02T03:04:07.000Z',
	transcribedText: 'hello',
	transcriptionStatus: 'DONE',
	extra: 'kept',
	_v: 1,
};

describe('tables', () => {
	it('reads a version 1 capture as version 2 and stores the upgrade only when written', () => {
		const { doc, tables, views } = fixture();
		const storedVersion = () => doc.getArray<{ val: { _v: number } }>('table:recordings').get(0).val._v;
		tables.recordings.set({ ...V1_ROW, id: 'r1' } as never);
		const expected = {
			id: 'r1',
			title: 'Old',
			recordedAt: '2024-01-02T03:04:05.000Z',
			updatedAt: '2024-01-02T03:04:07.000Z',
			transcript: 'hello',
			transcriptionStatus: 'DONE',
			extra: 'kept',
			_v: 2,
		};
		expect(tables.recordings.get('r1').data).toEqual(expected);
		expect(views.recordings.get('r1')).toEqual(expected);
		expect(storedVersion()).toBe(1);
		expect(tables.recordings.update('r1', { title: 'New' }).data).toEqual({ ...expected, title: 'New' });
		expect(storedVersion()).toBe(2);
		expect(views.recordings.get('r1')?.title).toBe('New');
	});

	it('an invalid row is counted and reported but invisible to the views', () => {
		const { tables, views } = fixture();
		tables.recordings.set(recording('good', '2024-01-01T00:00:00.000Z'));
		tables.recordings.set(recording('bad', '2024-01-02T00:00:00.000Z', { transcriptionStatus: 'LOST' as never }));
		expect(tables.recordings.count()).toBe(2);
		expect([...views.recordings.all.keys()]).toEqual(['good']);
		expect(views.recordings.sorted.map((row) => row.id)).toEqual(['good']);
		const [error] = tables.recordings.getAllInvalid();
		expect(error.name).toBe('ValidationFailed');
		expect(error.message).toMatch(/^Row 'bad' failed schema validation: Value did not match any schema version\. Tried 2 version\(s\)\.; /);
		// An update of an invalid row returns its error and writes nothing; a missing id returns nothing.
		expect(tables.recordings.update('bad', { title: 'x' }).error?.name).toBe('ValidationFailed');
		expect(tables.recordings.update('missing', { title: 'x' })).toEqual({ data: null, error: null });
		expect(tables.recordings.has('missing')).toBe(false);
	});

	it('views follow writes and deletes at once; lists are derived on read', () => {
		const { views } = fixture();
		views.recordings.set(recording('a', '2024-01-01T00:00:00.000Z'));
		views.recordings.set(recording('b', '2024-03-01T00:00:00.000Z'));
		views.recordings.set(recording('c', '2024-02-01T00:00:00.000Z'));
		expect(views.recordings.sorted.map((row) => row.id)).toEqual(['b', 'c', 'a']);
		views.recordings.delete('b');
		expect(views.recordings.sorted.map((row) => row.id)).toEqual(['c', 'a']);

		const step = (order: number): TransformationStep => ({ ...newTransformationStep('rule'), order, findText: `f${order}` });
		[2, 0, 1].forEach((order) => views.transformationSteps.set(step(order)));
		expect(views.transformationSteps.getByTransformationId('rule').map((s) => s.order)).toEqual([0, 1, 2]);
		views.transformationSteps.deleteByTransformationId('rule');
		expect(views.transformationSteps.count()).toBe(0);

		const run = (id: string, startedAt: string, status: TransformationRun['status']) =>
			({ id, transformationId: 'rule', recordingId: 'a', input: 'in', startedAt, completedAt: null, status, output: 'out', error: 'e' }) as unknown as TransformationRun;
		views.transformationRuns.set(run('old', '2024-01-01T00:00:00.000Z', 'completed'));
		views.transformationRuns.set(run('new', '2024-02-01T00:00:00.000Z', 'failed'));
		expect(views.transformationRuns.getLatestByRecordingId('a')?.id).toBe('new');
		expect(views.transformationRuns.get('old')?._v).toBe(1);
	});

	it('sorts captures by the instant their date-time names, whatever its offset', () => {
		const { views } = fixture();
		views.recordings.set(recording('paris', '2026-01-05T10:30:00+01:00')); // 09:30 UTC
		views.recordings.set(recording('utc', '2026-01-05T09:45:00.000Z'));
		views.recordings.set(recording('native', '2026-01-05T09:40:00+00:00'));
		expect(views.recordings.sorted.map((row) => row.id)).toEqual(['utc', 'native', 'paris']);
	});

	it('deleting the steps of a rule deletes the invalid ones too', async () => {
		const { tables, views } = fixture();
		views.transformationSteps.set({ ...newTransformationStep('rule'), id: 'good' });
		tables.transformationSteps.set({ ...newTransformationStep('rule'), id: 'broken', type: 'llm' } as never);
		views.transformationSteps.set({ ...newTransformationStep('other'), id: 'other' });
		await views.transformationSteps.deleteByTransformationId('rule');
		expect(tables.transformationSteps.getAll().map((read) => read.data?.id ?? read.error?.id)).toEqual(['other']);
	});

	it('saving a rule with three steps whose stored steps were five leaves three, ordered 0, 1, 2', () => {
		const { doc, tables, views } = fixture();
		const workspace = { tables, batch: <T>(run: () => T) => doc.transact(run) };
		const rule = { ...newTransformation(new Date('2026-01-01T00:00:00.000Z')), title: 'Names' };
		const five = Array.from({ length: 5 }, (_, index) => ({ ...newTransformationStep(rule.id), findText: `f${index}` }));
		saveTransformation(workspace, rule, five);
		expect(views.transformationSteps.getByTransformationId(rule.id).map((step) => step.order)).toEqual([0, 1, 2, 3, 4]);

		const three = [five[4], five[1], { ...newTransformationStep(rule.id), findText: 'new' }];
		const saved = saveTransformation(workspace, rule, three, new Date('2026-02-01T00:00:00.000Z'));
		expect(tables.transformationSteps.count()).toBe(3);
		expect(views.transformationSteps.getByTransformationId(rule.id).map((step) => [step.order, step.findText])).toEqual([
			[0, 'f4'],
			[1, 'f1'],
			[2, 'new'],
		]);
		expect(saved).toMatchObject({ title: 'Names', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-02-01T00:00:00.000Z' });
		expect(views.transformations.get(rule.id)).toEqual(saved);
		expect(rule.id).toHaveLength(21);
	});

	it('bulk writes and deletes work in chunks and report progress', async () => {
		const { tables } = fixture();
		const progress: number[] = [];
		const rows = Array.from({ length: 5 }, (_, index) => recording(`r${index}`, `2024-01-0${index + 1}T00:00:00.000Z`));
		await tables.recordings.bulkSet(rows, { chunkSize: 2, onProgress: (fraction) => progress.push(fraction) });
		expect(progress).toEqual([0.4, 0.8, 1]);
		expect(tables.recordings.count()).toBe(5);
		await tables.recordings.bulkDelete(['r0', 'r1', 'r2'], { chunkSize: 2 });
		expect(tables.recordings.getAllValid().map((row) => row.id).sort()).toEqual(['r3', 'r4']);
		tables.recordings.clear();
		expect(tables.recordings.count()).toBe(0);
	});

	it('new ids are 21 characters of the URL-safe alphabet', () => {
		expect(newId()).toMatch(/^[A-Za-z0-9_-]{21}$/);
	});
});
