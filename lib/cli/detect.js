'use strict';
// whisper-napi detect <audio...> --model <vad path|name>
const { WhisperVadContext } = require('../..');
const { formatTimestamp } = require('../format');
const { resolveModel } = require('../models');
const { UsageError, numberOption } = require('./args');
const { checkInterrupted, unstoppable, Interrupted } = require('./interrupt');
const { checkInputName, inputLabel } = require('./inputs');
const { describe } = require('./describe');
const { vadFlagOptions, vadOptionsFrom } = require('./vad_flags');

const options = [
  { name: 'model', short: 'm', value: '<path|name>', help: 'VAD model file, or the name of a downloaded one (silero-v6.2.0)' },
  { name: 'threads', short: 't', value: '<n>', help: 'detection threads (1)' },
  { name: 'json', help: 'print [{ file, segments: [{ start, end }] }], times in seconds;\na file that failed has { file, error } instead' },
  ...vadFlagOptions(''),
];

const usage = `Usage: whisper-napi detect <audio...> --model <path|name> [options]

Prints the ranges of speech in audio files ("-" for standard input), one
"start --> end" line per range (with the file's name first when there are
several files), or JSON. When one of several files fails, its error is
printed, the others are still read, and the exit status is 1.
`;

async function loadModel(modelPath, nThreads) {
  try {
    return await unstoppable(WhisperVadContext.create({ filePath: modelPath, nThreads }));
  } catch (error) {
    throw new Error(`Cannot load the VAD model ${modelPath}`, { cause: error });
  }
}

async function run(values, inputs, io) {
  if (inputs.length === 0) throw new UsageError('no audio file given');
  if (!values.model) throw new UsageError('--model is required');
  if (inputs.filter((i) => i === '-').length > 1) throw new UsageError('standard input ("-") can be read only once');
  const detectOptions = vadOptionsFrom(values, '');
  const nThreads = numberOption(values, 'threads', { integer: true, min: 1 }) || 1;
  const vad = await loadModel(resolveModel(values.model), nThreads);
  const reports = [];
  let failures = 0;
  try {
    for (const input of inputs) {
      checkInterrupted();
      let ranges;
      try {
        checkInputName(input);
        ranges = await vad.detectSpeechFile(input, detectOptions);
      } catch (error) {
        checkInterrupted();
        const failure = new Error(`Cannot detect speech in ${inputLabel(input)}`, { cause: error });
        if (inputs.length === 1 || error instanceof Interrupted) throw failure;
        io.report(failure);
        failures += 1;
        if (values.json) reports.push({ file: inputLabel(input), error: describe(error) });
        continue;
      }
      checkInterrupted();
      const segments = ranges.map(({ t0, t1 }) => ({ start: t0 / 100, end: t1 / 100 }));
      if (values.json) {
        reports.push({ file: input, segments });
        continue;
      }
      if (inputs.length > 1) io.stdout.write(`${input}:\n`);
      io.stdout.write(segments.map((s) => `${formatTimestamp(s.start * 1000)} --> ${formatTimestamp(s.end * 1000)}\n`).join(''));
    }
  } finally {
    await vad.release();
  }
  if (values.json) io.stdout.write(`${JSON.stringify(reports, null, 2)}\n`);
  return failures > 0 ? 1 : 0;
}

module.exports = { name: 'detect', summary: 'print the ranges of speech in audio files', usage, options, run };
