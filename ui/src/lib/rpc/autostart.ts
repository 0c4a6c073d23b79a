import { defineMutation, defineQuery, queryClient } from '$lib/native';
import { desktopServices } from '$lib/services';
import { titledError } from './titled-error';

const isEnabledKey = ['autostart', 'isEnabled'];

// Either change, done or failed, leaves the state to be read again.
const refetchState = () => queryClient.invalidateQueries({ queryKey: isEnabledKey });

export const autostart = {
	isEnabled: defineQuery({
		queryKey: isEnabledKey,
		queryFn: async () => titledError('❌ Failed to check autostart status', await desktopServices.autostart.isEnabled()),
		// The switch shows off until the first answer. `ensure` would answer
		// this value without asking; `fetch` asks.
		initialData: false,
	}),
	enable: defineMutation({
		mutationKey: ['autostart', 'enable'],
		mutationFn: async (_: void) => titledError('❌ Failed to enable autostart', await desktopServices.autostart.enable()),
		onSettled: refetchState,
	}),
	disable: defineMutation({
		mutationKey: ['autostart', 'disable'],
		mutationFn: async (_: void) => titledError('❌ Failed to disable autostart', await desktopServices.autostart.disable()),
		onSettled: refetchState,
	}),
};
