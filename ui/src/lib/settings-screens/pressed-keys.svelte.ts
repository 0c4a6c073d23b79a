// The keys held down on the shortcut screen, one tracker for the page. Text
// typed into a field is text, never a shortcut.
import { isTextEntry, localKeyName, onMacos } from '$lib/services/shortcuts/keys';

export interface PressedKeys {
	readonly held: readonly string[];
	// While a recorder listens, keys are taken from the page (Tab, Enter and
	// the rest keep their usual work otherwise, so the page stays usable by
	// keyboard). Returns the function that lets go.
	capture(): () => void;
	attach(target: Window): () => void;
}

export function createPressedKeys(onUnsupported: (key: string) => void): PressedKeys {
	let held = $state<string[]>([]);
	let capturing = 0;

	function onKeyDown(event: KeyboardEvent) {
		if (isTextEntry(document.activeElement)) return;
		if (capturing > 0) event.preventDefault();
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
		capture() {
			capturing++;
			let released = false;
			return () => {
				if (!released) capturing--;
				released = true;
			};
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
