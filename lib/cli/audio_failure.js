'use strict';
// The error a command reports for an input it could not read: the input
// named once, then the module's message and its reason, e.g.
// "Cannot transcribe one.m4a: Failed to load audio file: is MP4/M4A, which
// needs ffmpeg: install ffmpeg or convert to WAV/FLAC/MP3/Ogg/Opus".

const { inputLabel } = require('./inputs');

const STANDARD_INPUT = 'standard input';
const LOAD_FAILED = 'Failed to load audio file';

// `what` is the command's verb phrase ("Cannot transcribe").
function audioFailure(what, input, error) {
  const name = inputLabel(input);
  if (!error || error.code !== 'ERR_WHISPER_AUDIO' || !(error.cause instanceof Error)) {
    return new Error(`${what} ${name}`, { cause: error });
  }
  // The module's message ends with the path and its cause begins with it.
  const message = error.message === `${LOAD_FAILED}: ${input}` ? LOAD_FAILED : error.message;
  let reason = error.cause.message;
  for (const prefix of [`${input}: `, `${STANDARD_INPUT}: `]) {
    if (reason.startsWith(prefix)) {
      reason = reason.slice(prefix.length);
      break;
    }
  }
  const failure = new Error(`${what} ${name}: ${message}: ${reason}`);
  failure.code = error.code;
  return failure;
}

module.exports = { audioFailure };
