// The confirmation dialog any screen can open; one per web view.

export interface ConfirmationOptions {
	title: string;
	description: string;
	// When given, the confirm button waits until exactly this text is typed.
	input?: { confirmationText: string };
	cancel?: { text?: string };
	confirm?: { text?: string; variant?: 'default' | 'destructive' };
	onConfirm: () => unknown;
	onCancel?: () => unknown;
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
	return typeof (value as PromiseLike<unknown> | null)?.then === 'function';
}

function createConfirmationDialog() {
	let isOpen = $state(false);
	let isPending = $state(false);
	let inputText = $state('');
	let options = $state.raw<ConfirmationOptions | null>(null);

	const canConfirm = $derived(!options?.input || inputText === options.input.confirmationText);

	function close() {
		isOpen = false;
		options = null;
		isPending = false;
		inputText = '';
	}

	return {
		get isOpen() {
			return isOpen;
		},
		set isOpen(value: boolean) {
			if (value) isOpen = true;
			else close();
		},
		get isPending() {
			return isPending;
		},
		get inputText() {
			return inputText;
		},
		set inputText(value: string) {
			inputText = value;
		},
		get options() {
			return options;
		},
		get canConfirm() {
			return canConfirm;
		},
		open(next: ConfirmationOptions) {
			options = next;
			isPending = false;
			inputText = '';
			isOpen = true;
		},
		close,
		// The handler reports its own failure; the dialog closes in every case.
		async confirm() {
			const current = options;
			if (!current || !canConfirm) return;
			try {
				const outcome = current.onConfirm();
				if (isThenable(outcome)) {
					isPending = true;
					await outcome;
				}
			} catch (error) {
				console.error('[Confirm] confirmation handler failed:', error);
			} finally {
				close();
			}
		},
		cancel() {
			const current = options;
			try {
				current?.onCancel?.();
			} finally {
				close();
			}
		},
	};
}

export const confirmationDialog = createConfirmationDialog();
