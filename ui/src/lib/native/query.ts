// The query/mutation layer through which screens reach operations. One cache
// per web view. Observed queries get the cache's retries (3, after 1, 2 and
// 4 s); explicit fetches and mutations are never retried.
import { QueryClient } from '@tanstack/svelte-query';
import { Err, Ok, resolve, type Result } from './result';

export const queryClient = new QueryClient({ defaultOptions: { queries: { enabled: true } } });

type MaybePromise<T> = T | Promise<T>;

export interface QueryDefinition<T, E> {
	(): Promise<Result<T, E>>;
	options: { queryKey: string[]; queryFn: () => Promise<T> };
	fetch(): Promise<Result<T, E>>;
	ensure(): Promise<Result<T, E>>;
}

export function defineQuery<T, E>(options: {
	queryKey: string[];
	queryFn: () => MaybePromise<Result<T, E>>;
	[cacheOption: string]: unknown;
}): QueryDefinition<T, E> {
	const { queryFn, ...rest } = options;
	const observed = { ...rest, queryKey: options.queryKey, queryFn: async () => resolve(await queryFn()) as T };
	const settle = async (run: () => Promise<T>): Promise<Result<T, E>> => {
		try {
			return Ok(await run());
		} catch (error) {
			return Err(error as E);
		}
	};
	const fetch = () => settle(() => queryClient.fetchQuery({ ...observed, retry: false }));
	const ensure = () => settle(() => queryClient.ensureQueryData({ ...observed, retry: false }));
	return Object.assign(ensure, { options: observed, fetch, ensure });
}

export interface MutationDefinition<I, T, E> {
	(input: I): Promise<Result<T, E>>;
	options: { mutationKey: string[]; mutationFn: (input: I) => Promise<T> };
	execute(input: I): Promise<Result<T, E>>;
}

export function defineMutation<I, T, E>(options: {
	mutationKey: string[];
	mutationFn: (input: I) => MaybePromise<Result<T, E>>;
	onSuccess?: (data: T, input: I) => unknown;
	onError?: (error: E, input: I) => unknown;
	onSettled?: (data: T | undefined, error: E | null, input: I) => unknown;
}): MutationDefinition<I, T, E> {
	const { mutationFn, ...rest } = options;
	const unwrapped = { ...rest, mutationFn: async (input: I) => resolve(await mutationFn(input)) as T };
	const execute = async (input: I): Promise<Result<T, E>> => {
		const mutation = queryClient.getMutationCache().build(queryClient, { ...unwrapped, retry: false });
		try {
			return Ok((await mutation.execute(input)) as T);
		} catch (error) {
			return Err(error as E);
		}
	};
	return Object.assign(execute, { options: unwrapped, execute });
}
