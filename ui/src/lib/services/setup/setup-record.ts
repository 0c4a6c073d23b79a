// The one stored trace of a finished set-up. Start-up reads the same key to
// decide whether the set-up screen is still owed, so both go through here.
export const SETUP_COMPLETED_KEY = 'tovra.setup.completedAt';

export function setupCompletedAt(): string | null {
	try {
		return localStorage.getItem(SETUP_COMPLETED_KEY);
	} catch {
		return null;
	}
}

export function markSetupCompleted(now: Date = new Date()): void {
	localStorage.setItem(SETUP_COMPLETED_KEY, now.toISOString());
}

// Set-up is owed until it was finished once and the selected engine has a
// model; a model alone (downloaded, then the app quit) does not finish it.
export function setupRequired(modelPath: string): boolean {
	return modelPath === '' || setupCompletedAt() === null;
}
