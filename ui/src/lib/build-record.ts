// This build's facts, compiled in: the same fields and values the native
// side's build information has, so the interface never asks for them.
export interface BuildRecord {
	marketingVersion: string;
	bundleVersion: string;
	gitCommitCount: number;
	gitCommit: string;
	gitDirty: boolean;
	builtAtIso: string;
	buildSignature: string;
	targetArch: string;
}

export const buildRecord: BuildRecord = __TOVRA_BUILD_RECORD__;
