'use strict';
// The speech-detection options as flags, shared by detect (--threshold, ...)
// and transcribe (--vad-threshold, ...).
const { numberOption } = require('./args');

const VAD_FLAGS = [
  { flag: 'threshold', key: 'threshold', integer: false, help: 'speech probability from which a 32 ms window is speech (0.5)' },
  { flag: 'min-speech-ms', key: 'minSpeechDurationMs', integer: true, help: 'shorter speech is dropped (250)' },
  { flag: 'min-silence-ms', key: 'minSilenceDurationMs', integer: true, help: 'silence that ends a range (100)' },
  { flag: 'max-speech-s', key: 'maxSpeechDurationS', integer: false, help: 'longer speech is split (no limit)' },
  { flag: 'speech-pad-ms', key: 'speechPadMs', integer: true, help: 'padding on both ends of a range (30)' },
  { flag: 'samples-overlap', key: 'samplesOverlap', integer: false, help: 'seconds of overlap when speech is copied (0.1)' },
];

// The flags as option table entries (see args.js).
function vadFlagOptions(prefix) {
  return VAD_FLAGS.map((f) => ({ name: `${prefix}${f.flag}`, value: '<n>', help: f.help }));
}

function vadOptionsFrom(values, prefix) {
  const options = {};
  for (const f of VAD_FLAGS) {
    const value = numberOption(values, `${prefix}${f.flag}`, { integer: f.integer, min: 0 });
    if (value !== undefined) options[f.key] = value;
  }
  return options;
}

module.exports = { vadFlagOptions, vadOptionsFrom };
