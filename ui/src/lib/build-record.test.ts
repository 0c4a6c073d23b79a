import { expect, it } from 'vitest';
import { buildRecord } from './build-record';

it('carries the fields of the native build facts, the signature made from them', () => {
	expect(Object.keys(buildRecord)).toEqual([
		'marketingVersion', 'bundleVersion', 'gitCommitCount', 'gitCommit', 'gitDirty', 'builtAtIso', 'buildSignature', 'targetArch',
	]);
	const { marketingVersion, bundleVersion, gitCommit, buildSignature } = buildRecord;
	expect(buildSignature).toBe(`${marketingVersion}+r${bundleVersion}.${gitCommit}`);
	expect(typeof buildRecord.gitCommitCount).toBe('number');
	expect(typeof buildRecord.gitDirty).toBe('boolean');
	expect(Object.isFrozen(buildRecord)).toBe(true);
});
