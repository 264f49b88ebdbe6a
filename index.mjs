// ES module entry: the same module object as require('whisper-napi').
import whisper from './index.js';

export const { WhisperContext, WhisperVadContext, __registerCleanup, formatSrt, formatVtt, formatJson, createServer } = whisper;
export default whisper;
