// The details dialog behind every "More details" action; one per web view.

export interface DetailsButton {
	label: string;
	variant?: 'default' | 'destructive' | 'outline' | 'secondary' | 'ghost';
	onClick: () => unknown;
}

export interface DetailsOptions {
	title: string;
	description?: string;
	content?: unknown;
	buttons?: DetailsButton[];
}

// The content as the dialog shows it: text as it is, an exception by its
// message, anything else as indented JSON.
export function detailsText(content: unknown): string {
	if (typeof content === 'string') return content;
	if (content instanceof Error) return content.message;
	try {
		return JSON.stringify(content, null, 2) ?? String(content);
	} catch {
		return String(content);
	}
}

function createMoreDetailsDialog() {
	let isOpen = $state(false);
	let title = $state('');
	let description = $state('');
	let content = $state<unknown>(undefined);
	let buttons = $state<DetailsButton[]>([]);

	return {
		get isOpen() {
			return isOpen;
		},
		set isOpen(value: boolean) {
			isOpen = value;
		},
		get title() {
			return title;
		},
		get description() {
			return description;
		},
		get content() {
			return content;
		},
		get buttons() {
			return buttons;
		},
		open(options: DetailsOptions) {
			title = options.title;
			description = options.description ?? '';
			content = options.content;
			buttons = options.buttons ?? [];
			isOpen = true;
		},
		close() {
			isOpen = false;
		},
	};
}

export const moreDetailsDialog = createMoreDetailsDialog();
