// The keys held down on the shortcut screen, one tracker for the page. Text
// typed into a field is text, never a shortcut.
import { isTextEntry, localKeyName, onMacos } from '$lib/services/shortcuts/keys';

export interface PressedKeys {
	readonly held: readonly string[];
	attach(target: Window): () => void;
}

export function createPressedKeys(onUnsupported: (key: string) => void): PressedKeys {
	let held = $state<string[]>([]);

	function onKeyDown(event: KeyboardEvent) {
		if (isTextEntry(document.activeElement)) return;
		event.preventDefault();
		const key = localKeyName(event.key ?? '', { optionHeld: held.includes('alt'), macos: onMacos() });
		if (!key) {
			onUnsupported(event.key ?? '');
			return;
		}
		if (!held.includes(key)) held = [...held, key];
	}

	function onKeyUp(event: KeyboardEvent) {
		const key = localKeyName(event.key ?? '', { optionHeld: false, macos: false });
		if (key && held.includes(key)) held = held.filter((k) => k !== key);
	}

	const release = () => {
		if (held.length) held = [];
	};
	const onVisibility = () => {
		if (document.hidden) release();
	};

	return {
		get held() {
			return held;
		},
		attach(target) {
			target.addEventListener('keydown', onKeyDown);
			target.addEventListener('keyup', onKeyUp);
			target.addEventListener('blur', release);
			document.addEventListener('visibilitychange', onVisibility);
			return () => {
				target.removeEventListener('keydown', onKeyDown);
				target.removeEventListener('keyup', onKeyUp);
				target.removeEventListener('blur', release);
				document.removeEventListener('visibilitychange', onVisibility);
				release();
			};
		},
	};
}
