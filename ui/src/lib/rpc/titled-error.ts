// Operations that face the user turn a service error into the error the
// user sees: a title of the operation's own, the service message beneath
// it and the raw error behind "more details".
import { VelloriaErr, type Result, type TaggedError, type VelloriaError } from '$lib/native';

export function titledError<T>(title: string, result: Result<T, TaggedError>): Result<T, VelloriaError> {
	if (result.error === null) return result;
	return VelloriaErr({ title, serviceError: result.error });
}
