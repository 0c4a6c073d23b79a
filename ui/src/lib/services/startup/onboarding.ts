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
	diag('setup', 'onboarding_result', { isSetupAssistantRequired: result, pathname: context.pathname() });
	return result;
}

async function check(context: OnboardingContext): Promise<boolean> {
	const engine = findTranscriptionService(context.selectedService);
	const pathname = context.pathname();
	const selectedServiceId = context.selectedService;
	// Done once set-up was finished (the record the set-up screen writes) and
	// the selected engine has a model.
	if (engine && !setupRequired(context.modelPath(engine.modelPathField as DeviceKey))) {
		diag('setup', 'onboarding_not_required', { pathname, selectedServiceId, serviceName: engine.name });
		return false;
	}
	const canShowSetupAssistant = context.windowLabel === WINDOW_LABELS.main && pathname === '/';
	const alreadyInSetup = pathname === SETUP_PATH;
	const where = { pathname, canShowSetupAssistant, alreadyInSetup, selectedServiceId };
	if (engine) diag('setup', 'onboarding_missing_model_configuration', { ...where, serviceName: engine.name });
	else diag('setup', 'onboarding_missing_service', where);

	if (canShowSetupAssistant) {
		await context.goto(SETUP_PATH, { replaceState: true }).catch((error: unknown) => console.error('[Setup] navigation failed:', error));
		return true;
	}
	if (alreadyInSetup) return true;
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
