// The five workspace tables: their row formats, versions and upgrades.
import { z } from 'zod';
import type * as Y from 'yjs';
import { attachTable, type Table, type TableDefinition } from './table';

const TRANSCRIPTION_STATUSES = ['UNPROCESSED', 'TRANSCRIBING', 'DONE', 'FAILED'] as const;

const RecordingV1 = z.looseObject({
	id: z.string(),
	title: z.string(),
	subtitle: z.string(),
	timestamp: z.string(),
	createdAt: z.string(),
	updatedAt: z.string(),
	transcribedText: z.string(),
	transcriptionStatus: z.enum(TRANSCRIPTION_STATUSES),
	_v: z.literal(1),
});

const RecordingV2 = z.looseObject({
	id: z.string(),
	title: z.string(),
	recordedAt: z.string(),
	updatedAt: z.string(),
	transcript: z.string(),
	transcriptionStatus: z.enum(TRANSCRIPTION_STATUSES),
	duration: z.number().optional(),
	_v: z.literal(2),
});

export type Recording = z.output<typeof RecordingV2>;

const Transformation = z.looseObject({
	id: z.string(),
	title: z.string(),
	description: z.string(),
	createdAt: z.string(),
	updatedAt: z.string(),
	_v: z.literal(1),
});

export type Transformation = z.output<typeof Transformation>;

const TransformationStep = z.looseObject({
	id: z.string(),
	transformationId: z.string(),
	order: z.number(),
	type: z.enum(['prompt_transform', 'find_replace']),
	inferenceProvider: z.string(),
	openaiModel: z.string(),
	groqModel: z.string(),
	anthropicModel: z.string(),
	googleModel: z.string(),
	openrouterModel: z.string(),
	customModel: z.string(),
	customBaseUrl: z.string(),
	systemPromptTemplate: z.string(),
	userPromptTemplate: z.string(),
	findText: z.string(),
	replaceText: z.string(),
	useRegex: z.boolean(),
	_v: z.literal(1),
});

export type TransformationStep = z.output<typeof TransformationStep>;

// A run's common fields with one of its three status shapes.
function withStatus<F extends z.core.$ZodLooseShape>(fields: F) {
	return z.discriminatedUnion('status', [
		z.looseObject({ ...fields, status: z.literal('running') }),
		z.looseObject({ ...fields, status: z.literal('completed'), output: z.string() }),
		z.looseObject({ ...fields, status: z.literal('failed'), error: z.string() }),
	]);
}

const TransformationRun = withStatus({
	id: z.string(),
	transformationId: z.string(),
	recordingId: z.string().nullable(),
	input: z.string(),
	startedAt: z.string(),
	completedAt: z.string().nullable(),
	_v: z.literal(1),
});

export type TransformationRun = z.output<typeof TransformationRun>;

const TransformationStepRun = withStatus({
	id: z.string(),
	transformationRunId: z.string(),
	stepId: z.string(),
	order: z.number(),
	input: z.string(),
	startedAt: z.string(),
	completedAt: z.string().nullable(),
	_v: z.literal(1),
});

export type TransformationStepRun = z.output<typeof TransformationStepRun>;

function single<Row extends { id: string }>(name: string, schema: z.ZodType<Row>): TableDefinition<Row> {
	return { name, versions: [schema], upgrade: (row) => row as Row };
}

export const TABLE_DEFINITIONS = {
	recordings: {
		name: 'recordings',
		versions: [RecordingV1, RecordingV2],
		upgrade(row): Recording {
			if (row._v === 2) return row as Recording;
			const { subtitle: _subtitle, createdAt: _createdAt, timestamp, transcribedText, ...rest } = row;
			return { ...rest, recordedAt: timestamp, transcript: transcribedText, _v: 2 } as Recording;
		},
	} satisfies TableDefinition<Recording>,
	transformations: single<Transformation>('transformations', Transformation),
	transformationSteps: single<TransformationStep>('transformationSteps', TransformationStep),
	transformationRuns: single<TransformationRun>('transformationRuns', TransformationRun),
	transformationStepRuns: single<TransformationStepRun>('transformationStepRuns', TransformationStepRun),
};

export interface WorkspaceTables {
	recordings: Table<Recording>;
	transformations: Table<Transformation>;
	transformationSteps: Table<TransformationStep>;
	transformationRuns: Table<TransformationRun>;
	transformationStepRuns: Table<TransformationStepRun>;
}

export function attachWorkspaceTables(doc: Y.Doc): WorkspaceTables {
	return {
		recordings: attachTable(doc, TABLE_DEFINITIONS.recordings),
		transformations: attachTable(doc, TABLE_DEFINITIONS.transformations),
		transformationSteps: attachTable(doc, TABLE_DEFINITIONS.transformationSteps),
		transformationRuns: attachTable(doc, TABLE_DEFINITIONS.transformationRuns),
		transformationStepRuns: attachTable(doc, TABLE_DEFINITIONS.transformationStepRuns),
	};
}
