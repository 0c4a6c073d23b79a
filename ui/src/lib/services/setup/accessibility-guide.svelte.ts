// The Accessibility recovery guide: polls the key listener until it runs,
// asks the native repair on request, and opens the Accessibility pane.
import { platform } from '$lib/native/bridge';
import { window as shellWindow } from '$lib/native/plugins';
import { toast } from '$lib/services/toast';
import { dictationKeyName } from '$lib/services/shortcuts/keys';
import { nativeChecks, restartTovra } from './native-checks';

const POLL_MS = 1000;

export class AccessibilityGuide {
	granted = $state(false);
	relaunchRequired = $state(false);
	relaunching = $state(false);
	readonly isMac = platform() === 'macos';
	private timer: ReturnType<typeof setInterval> | undefined;
	private announced = false;

	constructor(initiallyGranted: boolean) {
		this.granted = initiallyGranted;
	}

	mount(): () => void {
		shellWindow
			.setSize({ width: 500, height: 980 })
			.catch((error) => console.error('Failed to resize window on mount:', error));
		if (this.granted) void this.checkListener();
		this.timer = setInterval(() => void this.checkListener(), POLL_MS);
		return () => {
			this.stopPolling();
			shellWindow
				.setSize({ width: 500, height: 720 })
				.catch((error) => console.error('Failed to restore window size on destroy:', error));
		};
	}

	private stopPolling() {
		clearInterval(this.timer);
		this.timer = undefined;
	}

	async checkListener() {
		let ready = false;
		try {
			ready = (await nativeChecks.listenerReadiness()).listenerReady;
		} catch (error) {
			console.error('[FnKeyListener] Failed to check listener readiness:', error);
		}
		if (!ready) {
			this.granted = false;
			console.info('[FnKeyListener] Listener is not ready yet.');
			return;
		}
		this.granted = true;
		this.stopPolling();
		if (this.announced) return;
		this.announced = true;
		toast.show({
			variant: 'success',
			title: this.isMac ? 'Accessibility permission granted!' : 'Keyboard access works!',
			description: `Tovra has successfully registered the global ${dictationKeyName()} key listener.`,
		});
	}

	async requestPermission() {
		let result;
		try {
			result = await nativeChecks.repairAccessibility({ force: true });
		} catch (error) {
			console.error('Failed to trigger accessibility recovery:', error);
		}
		if (result?.didReset)
			toast.show({
				variant: 'info',
				title: 'Accessibility entry refreshed',
				description: 'Tovra refreshed its stale macOS Accessibility entry after reinstall or replacement.',
			});
		if (result?.relaunchRequired) {
			this.relaunchRequired = true;
			toast.show({
				variant: 'warning',
				title: 'Restart needed to finish enabling',
				description:
					'Tovra was updated or reinstalled while it was running. Restart Tovra before re-approving Accessibility.',
			});
			return;
		}
		// Linux has no settings pane: the repair was the check, the poll shows it.
		if (this.isMac) await this.openSettings();
		else await this.checkListener();
	}

	// A fixed-purpose command: the opener's exit status decides, so a pane
	// that did not open sends the user to the manual steps.
	async openSettings() {
		try {
			await nativeChecks.openPrivacyPane('Privacy_Accessibility');
			toast.show({
				variant: 'info',
				title: 'System Settings Opened',
				description: 'Navigate to Privacy & Security > Accessibility to grant permissions.',
			});
		} catch (error) {
			console.error('Failed to open System Settings:', error);
			toast.show({
				variant: 'info',
				title: 'Open System Settings Manually',
				description: 'Click Apple menu → System Settings → Privacy & Security → Accessibility',
			});
		}
	}

	restart() {
		return restartTovra((on) => (this.relaunching = on));
	}
}
