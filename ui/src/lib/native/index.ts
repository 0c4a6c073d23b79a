// The native side as the interface sees it: the bridge, the two-field result,
// the error tables and the query/mutation layer.
export * from './bridge';
export * from './result';
export * from './errors';
export * from './query';
