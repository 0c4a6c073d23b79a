// The look of the dialogs' buttons, by kind.
export type ButtonVariant = 'default' | 'destructive' | 'outline' | 'secondary' | 'ghost';

const BASE =
	'inline-flex h-8 items-center justify-center gap-2 rounded-md px-3 text-sm font-medium transition-colors ' +
	'focus-visible:outline-2 disabled:pointer-events-none disabled:opacity-50';

const KINDS: Record<ButtonVariant, string> = {
	default: 'bg-primary text-primary-foreground hover:bg-primary/90',
	destructive: 'bg-destructive text-white hover:bg-destructive/90',
	outline: 'border bg-background hover:bg-accent hover:text-accent-foreground',
	secondary: 'bg-secondary text-secondary-foreground hover:bg-secondary/80',
	ghost: 'hover:bg-accent hover:text-accent-foreground',
};

export function buttonClass(variant: ButtonVariant = 'default'): string {
	return `${BASE} ${KINDS[variant]}`;
}
