// Text rules: a rule and its ordered find-and-replace steps. New rules and
// steps get fresh ids and empty texts; a rule is saved whole, with its
// steps numbered in the order given.
import { newId } from './table';
import { stepIdsOf } from './table-views.svelte';
import type { Transformation, TransformationStep, WorkspaceTables } from './workspace-tables';

export function newTransformation(now: Date = new Date()): Transformation {
	const at = now.toISOString();
	return { id: newId(), title: '', description: '', createdAt: at, updatedAt: at, _v: 1 };
}

export function newTransformationStep(
	transformationId: string,
	type: TransformationStep['type'] = 'find_replace',
): TransformationStep {
	return {
		id: newId(),
		transformationId,
		order: 0,
		type,
		// The settings of the retired prompt step are kept as empty texts.
		inferenceProvider: '',
		openaiModel: '',
		groqModel: '',
		anthropicModel: '',
		googleModel: '',
		openrouterModel: '',
		customModel: '',
		customBaseUrl: '',
		systemPromptTemplate: '',
		userPromptTemplate: '',
		findText: '',
		replaceText: '',
		useRegex: false,
		_v: 1,
	};
}

// In one transaction: the rule with a new `updatedAt`, its steps in the
// given order numbered from 0, and no other step of the rule (stored steps
// left out of the list go, valid or not). Returns the rule as stored.
export function saveTransformation(
	workspace: { tables: Pick<WorkspaceTables, 'transformations' | 'transformationSteps'>; batch<T>(run: () => T): T },
	rule: Transformation,
	steps: readonly TransformationStep[],
	now: Date = new Date(),
): Transformation {
	const { transformations, transformationSteps } = workspace.tables;
	const saved: Transformation = { ...rule, updatedAt: now.toISOString(), _v: 1 };
	const kept = new Set(steps.map((step) => step.id));
	workspace.batch(() => {
		transformations.set(saved);
		for (const id of stepIdsOf(transformationSteps, rule.id)) if (!kept.has(id)) transformationSteps.delete(id);
		steps.forEach((step, order) => transformationSteps.set({ ...step, transformationId: rule.id, order, _v: 1 }));
	});
	return saved;
}
