'use strict';
// whisper-napi language <audio...> --model <path|name>
const { WhisperContext } = require('../..');
const { resolveModel } = require('../models');
const { UsageError, numberOption, switchOption } = require('./args');
const { setStop, unstoppable, checkInterrupted } = require('./interrupt');
const { audioFailure } = require('./audio_failure');

const options = [
  { name: 'model', short: 'm', value: '<path|name>', help: 'model file, or the name of a downloaded model' },
  { name: 'threads', short: 't', value: '<n>', help: 'threads' },
  { name: 'offset', value: '<ms>', help: 'where the 30 s begin (0)' },
  { name: 'json', help: 'print [{ file, language, probability, probabilities }]' },
  { name: 'gpu', negatable: true, help: 'use a GPU when there is one (on)' },
];

const usage = `Usage: whisper-napi language <audio...> --model <path|name> [options]

Prints the language spoken in audio files ("-" for standard input), as
whisper.cpp detects it on 30 s from the offset: "code (probability)", with the
file's name first when there are several files. Needs a multilingual model.
`;

async function run(values, inputs, io) {
  if (inputs.length === 0) throw new UsageError('no audio file given');
  if (!values.model) throw new UsageError('--model is required');
  if (inputs.filter((i) => i === '-').length > 1) throw new UsageError('standard input ("-") can be read only once');
  const detectOptions = {};
  const offset = numberOption(values, 'offset', { integer: true, min: 0 });
  const maxThreads = numberOption(values, 'threads', { integer: true, min: 1 });
  if (offset !== undefined) detectOptions.offset = offset;
  if (maxThreads !== undefined) detectOptions.maxThreads = maxThreads;
  const modelPath = resolveModel(values.model);
  let ctx;
  try {
    const useGpu = switchOption(io.argv, values, 'gpu');
    ctx = await unstoppable(WhisperContext.create(useGpu === undefined ? { filePath: modelPath } : { filePath: modelPath, useGpu }));
  } catch (error) {
    throw new Error(`Cannot load the model ${modelPath}`, { cause: error });
  }
  const reports = [];
  try {
    for (const input of inputs) {
      checkInterrupted();
      const job = ctx.detectLanguage(input, detectOptions);
      setStop(() => job.stop());
      let detected;
      try {
        detected = await job.promise;
      } catch (error) {
        checkInterrupted();
        throw audioFailure('Cannot detect the language of', input, error);
      } finally {
        setStop(null);
      }
      if (values.json) {
        reports.push({ file: input, ...detected });
        continue;
      }
      const line = `${detected.language} (${detected.probability.toFixed(6)})\n`;
      io.stdout.write(inputs.length > 1 ? `${input}: ${line}` : line);
    }
  } finally {
    await ctx.release();
  }
  if (values.json) io.stdout.write(`${JSON.stringify(reports, null, 2)}\n`);
  return 0;
}

module.exports = { name: 'language', summary: 'print the language spoken in audio files', usage, options, run };
