// The interface's compiled-in copy of the program's build facts: the same
// fields and values that the native get_build_info answers, so the interface
// never has to ask for them. The native build writes them once, as JSON, for
// both sides (cmake/build_info.cmake); vite.config.ts puts them here.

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

declare const __TOVRA_BUILD_RECORD__: BuildRecord;

export const buildRecord: Readonly<BuildRecord> = Object.freeze({ ...__TOVRA_BUILD_RECORD__ });
