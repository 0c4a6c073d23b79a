// Whether the set-up screen takes over at start: a first launch without a
// model for the selected engine is sent there.
import { findTranscriptionService } from '$lib/constants/engines';
import { notify } from '$lib/rpc/notify';
import { diag } from '$lib/services/analytics/diag';
import { setupRequired } from '$lib/services/setup/setup-record';
import { WINDOW_LABELS } from '$lib/services/windows/labels';
import type { DeviceKey } from '$lib/stores';

export const SETUP_PATH = '/setup';

export interface OnboardingContext {
	windowLabel: string;
	pathname: () => string;
	goto: (path: string, options?: { replaceState?: boolean }) => Promise<void>;
	selectedService: string;
	modelPath: (field: DeviceKey) => string;
}

export async function runOnboardingCheck(context: OnboardingContext): Promise<boolean> {
	const result = await check(context);
	diag('setup', 'onboarding_result', { diverted: result });
	return result;
}

async function check(context: OnboardingContext): Promise<boolean> {
	const engine = findTranscriptionService(context.selectedService);
	// Done once set-up was finished (the record the set-up screen writes) and
	// the selected engine has a model.
	if (engine && !setupRequired(context.modelPath(engine.modelPathField as DeviceKey))) {
		diag('setup', 'onboarding_not_required', { engine: engine.id });
		return false;
	}
	if (engine) diag('setup', 'onboarding_missing_model_configuration', { engine: engine.id });
	else diag('setup', 'onboarding_missing_service', { service: context.selectedService });

	const path = context.pathname();
	if (context.windowLabel === WINDOW_LABELS.main && path === '/') {
		await context.goto(SETUP_PATH, { replaceState: true }).catch((error: unknown) => console.error('[Setup] navigation failed:', error));
		return true;
	}
	if (path === SETUP_PATH) return true;
	await notify.info({
		title: 'Welcome to Tovra!',
		description: engine
			? `Please configure your ${engine.name} model file to get started.`
			: 'Please select a transcription service to get started.',
		action: { type: 'link', label: 'Configure', href: '/settings/transcription' },
		persist: true,
	});
	return false;
}
