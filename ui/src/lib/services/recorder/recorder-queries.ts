// The `recorder` group of rpc: the native recorder's state and devices as
// cached queries whose failures face the user.
import { defineQuery, Ok, VelloriaErr } from '$lib/native';
import { nativeRecorder } from './native-recorder';

export const recorder = {
	getRecorderState: defineQuery({
		queryKey: ['recorder', 'recorderState'],
		initialData: 'IDLE',
		queryFn: async () => {
			const { data, error } = await nativeRecorder.getRecorderState();
			if (error) return VelloriaErr({ title: '❌ Failed to get recorder state', serviceError: error });
			return Ok(data);
		},
	}),
	enumerateDevices: defineQuery({
		queryKey: ['recorder', 'devices'],
		queryFn: async () => {
			const { data, error } = await nativeRecorder.enumerateDevices();
			if (error) return VelloriaErr({ title: '❌ Failed to enumerate devices', serviceError: error });
			return Ok(data);
		},
	}),
};
