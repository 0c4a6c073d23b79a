export * from './labels';
export * from './always-on-top';
export * from './dictation-pasted';
export * from './overlay';
