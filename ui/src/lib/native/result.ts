// Services never throw to their callers: they return a Result, a record of
// exactly two fields, one of which is null.

export type Ok<T> = { data: T; error: null };
export type Err<E> = { data: null; error: E };
export type Result<T, E> = Ok<T> | Err<E>;

export function Ok<T>(data: T): Ok<T>;
export function Ok(): Ok<undefined>;
export function Ok<T>(data?: T): Ok<T | undefined> {
	return { data, error: null };
}

export function Err<E>(error: E): Err<E> {
	return { error, data: null };
}

export function isResult(value: unknown): value is Result<unknown, unknown> {
	return value !== null && typeof value === 'object' && 'data' in value && 'error' in value;
}

export function isOk<T, E>(result: Result<T, E>): result is Ok<T> {
	return result.error === null;
}

export function isErr<T, E>(result: Result<T, E>): result is Err<E> {
	return result.error !== null;
}

// Awaits `try`; a throw or rejection goes to `catch`, which decides: an Err
// to report it, an Ok to swallow it. The overloads keep an Err-only or
// Ok-only `catch` from widening the other side with null.
export function tryAsync<T, E>(options: {
	try: () => Promise<T> | T;
	catch: (error: unknown) => Err<E>;
}): Promise<Result<T, E>>;
export function tryAsync<T, C>(options: { try: () => Promise<T> | T; catch: (error: unknown) => Ok<C> }): Promise<Ok<T | C>>;
export function tryAsync<T, E, C>(options: {
	try: () => Promise<T> | T;
	catch: (error: unknown) => Result<C, E>;
}): Promise<Result<T | C, E>>;
export async function tryAsync<T, E, C>(options: {
	try: () => Promise<T> | T;
	catch: (error: unknown) => Result<C, E>;
}): Promise<Result<T | C, E>> {
	try {
		return Ok(await options.try());
	} catch (error) {
		return options.catch(error);
	}
}

export function trySync<T, E>(options: { try: () => T; catch: (error: unknown) => Err<E> }): Result<T, E>;
export function trySync<T, C>(options: { try: () => T; catch: (error: unknown) => Ok<C> }): Ok<T | C>;
export function trySync<T, E, C>(options: { try: () => T; catch: (error: unknown) => Result<C, E> }): Result<T | C, E>;
export function trySync<T, E, C>(options: {
	try: () => T;
	catch: (error: unknown) => Result<C, E>;
}): Result<T | C, E> {
	try {
		return Ok(options.try());
	} catch (error) {
		return options.catch(error);
	}
}

// Unwraps a Result for layers that speak in exceptions (the query cache);
// any other value passes through unchanged.
export function resolve<T>(value: Result<T, unknown>): T;
export function resolve<T>(value: T): T;
export function resolve(value: unknown): unknown {
	if (isResult(value)) {
		if (value.error !== null) throw value.error;
		return value.data;
	}
	return value;
}

export function partitionResults<T, E>(results: Result<T, E>[]): { oks: Ok<T>[]; errs: Err<E>[] } {
	const oks: Ok<T>[] = [];
	const errs: Err<E>[] = [];
	for (const result of results) {
		if (isOk(result)) oks.push(result);
		else errs.push(result as Err<E>);
	}
	return { oks, errs };
}
