import { describe, expect, expectTypeOf, it, vi } from 'vitest';
import { Err, Ok, isResult, partitionResults, resolve, tryAsync, trySync } from './result';
import { VelloriaErr, defineErrors, extractErrorMessage, withCause } from './errors';
import { defineMutation, defineQuery } from './query';

describe('extractErrorMessage', () => {
	const cyclic: Record<string, unknown> = {};
	cyclic.self = cyclic;
	it.each([
		[null, 'null'],
		[undefined, 'undefined'],
		[42, '42'],
		[true, 'true'],
		[10n, '10'],
		['plain', 'plain'],
		[new Error('boom'), 'boom'],
		[['a'], '["a"]'],
		[{ reason: 'why' }, 'why'],
		[{ message: 3, title: 'the title' }, 'the title'],
		[{ code: 7 }, '{"code":7}'],
		[cyclic, '[object Object]'],
	])('%s gives %s', (value, expected) => {
		expect(extractErrorMessage(value)).toBe(expected);
	});
});

describe('Result', () => {
	it('is a record with both keys, whatever their values', () => {
		expect(isResult({ data: 1 })).toBe(false);
		expect(isResult({ data: undefined, error: null })).toBe(true);
		expect(isResult(Object.create({ data: 1, error: null }))).toBe(true);
		expect(resolve({ data: 1 })).toEqual({ data: 1 });
		expect(resolve(Ok(5))).toBe(5);
		expect(() => resolve(Err('bad'))).toThrow();
	});

	it('tryAsync and trySync hand failures to catch', async () => {
		expect(await tryAsync({ try: async () => 1, catch: () => Err('x') })).toEqual(Ok(1));
		expect(await tryAsync({ try: () => Promise.reject('no'), catch: (e) => Err(`caught ${e}`) })).toEqual(
			Err('caught no'),
		);
		expect(trySync({ try: () => { throw 'no'; }, catch: () => Ok(undefined) })).toEqual(Ok(undefined));
	});

	it('an Err-only or Ok-only catch keeps the other side free of null (checked by the type check)', async () => {
		const reported = await tryAsync({ try: async () => 5, catch: () => Err({ message: 'x' }) });
		if (reported.error === null) expectTypeOf(reported.data).toEqualTypeOf<number>();
		else expectTypeOf(reported.error).toEqualTypeOf<{ message: string }>();
		const swallowed = await tryAsync({ try: async () => 5, catch: () => Ok('none') });
		expectTypeOf(swallowed.data).toEqualTypeOf<number | string>();
		const sync = trySync({ try: () => 'v', catch: () => Err(1) });
		if (sync.error === null) expectTypeOf(sync.data).toEqualTypeOf<string>();
	});

	it('partitions in input order, both lists present', () => {
		expect(partitionResults([])).toEqual({ oks: [], errs: [] });
		expect(partitionResults([Ok(1), Err('a'), Ok(2)])).toEqual({ oks: [Ok(1), Ok(2)], errs: [Err('a')] });
	});
});

describe('error tables', () => {
	const Errors = defineErrors({
		ClipboardWrite: ({ cause }: { cause: unknown }) => ({
			message: withCause('Failed to write to clipboard: {}', cause),
			cause,
			name: 'Other',
		}),
	});

	it('names each error after its key and freezes it', () => {
		const { error } = Errors.ClipboardWrite({ cause: 'denied' });
		expect(error.name).toBe('ClipboardWrite');
		expect(error.message).toBe('Failed to write to clipboard: denied');
		expect(Object.isFrozen(error)).toBe(true);
	});

	it('VelloriaErr defaults description and action from the service error', () => {
		const service = Errors.ClipboardWrite({ cause: 'denied' }).error;
		expect(VelloriaErr({ title: 'T', serviceError: service }).error).toEqual({
			name: 'VelloriaError',
			severity: 'error',
			title: 'T',
			description: service.message,
			action: { type: 'more-details', error: service },
		});
		const link = { type: 'link', label: 'Fix', href: '/settings' } as const;
		expect(VelloriaErr({ title: 'T', description: 'D', action: link, serviceError: service }).error).toMatchObject({
			description: 'D',
			action: link,
		});
		expect(VelloriaErr({ title: 'T' }).error).toEqual({
			name: 'VelloriaError',
			severity: 'error',
			title: 'T',
			description: '',
		});
	});
});

describe('query layer', () => {
	it('ensure uses the cached data, fetch runs again', async () => {
		const fn = vi.fn(async () => Ok('v'));
		const query = defineQuery({ queryKey: ['test', 'ensure'], queryFn: fn });
		expect(await query()).toEqual(Ok('v'));
		expect(await query.ensure()).toEqual(Ok('v'));
		expect(fn).toHaveBeenCalledTimes(1);
		expect(await query.fetch()).toEqual(Ok('v'));
		expect(fn).toHaveBeenCalledTimes(2);
	});

	it('an explicit fetch is not retried and returns the error', async () => {
		const fn = vi.fn(async () => Err('failed'));
		const query = defineQuery({ queryKey: ['test', 'fail'], queryFn: fn });
		expect(await query.fetch()).toEqual(Err('failed'));
		expect(fn).toHaveBeenCalledTimes(1);
	});

	it('mutations run once and call their callbacks', async () => {
		const settled = vi.fn();
		const fn = vi.fn(async (input: number) => (input > 0 ? Ok(input * 2) : Err('negative')));
		const double = defineMutation({ mutationKey: ['test', 'double'], mutationFn: fn, onSettled: settled });
		expect(await double(2)).toEqual(Ok(4));
		expect(await double.execute(-1)).toEqual(Err('negative'));
		expect(fn).toHaveBeenCalledTimes(2);
		expect(settled).toHaveBeenCalledTimes(2);
	});
});
