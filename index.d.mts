// Type declarations of the ES module entry: the named exports of index.d.ts,
// and the whole module as the default export.
import * as whisper from './index.js';

export * from './index.js';
export default whisper;
