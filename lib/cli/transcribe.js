'use strict';
// whisper-napi transcribe <audio...> --model <path|name>
const fs = require('fs');
const path = require('path');
const { WhisperContext } = require('../..');
const { formatTimestamp, formatters } = require('../format');
const { resolveModel } = require('../models');
const { UsageError, numberOption, switchOption } = require('./args');
const { ProgressLine, Eta } = require('./progress');
const { setStop, unstoppable, checkInterrupted, Interrupted } = require('./interrupt');
const { writeFileAtomic, checkWritable, outputPath, realOutputPath } = require('./output');
const { checkInputName, inputLabel } = require('./inputs');
const { vadFlagOptions, vadOptionsFrom } = require('./vad_flags');

const options = [
  { name: 'model', short: 'm', value: '<path|name>', help: 'model file, or the name of a downloaded model' },
  { name: 'language', short: 'l', value: '<code>', help: 'spoken language (en); auto detects it' },
  { name: 'translate', help: 'translate into English' },
  { name: 'threads', short: 't', value: '<n>', help: 'decoding threads' },
  { name: 'processors', short: 'p', value: '<n>', help: 'parts of the audio decoded in parallel (1)' },
  { name: 'beam-size', value: '<n>', help: 'beam size' },
  { name: 'best-of', value: '<n>', help: 'candidates at a fallback temperature (5)' },
  { name: 'offset', value: '<ms>', help: 'start of the audio to decode' },
  { name: 'duration', value: '<ms>', help: 'length of audio to decode (0: to the end)' },
  { name: 'prompt', value: '<text>', help: 'text that conditions the first window' },
  { name: 'max-len', value: '<n>', help: 'longest segment in characters' },
  { name: 'gpu', negatable: true, help: 'use a GPU when there is one (on)' },
  { name: 'flash-attn', negatable: true, help: 'flash attention (off)' },
  { name: 'no-timestamps', help: 'print the text without times' },
  { name: 'format', short: 'f', value: '<list>', multiple: true, help: 'write files: txt,srt,vtt,json (comma separated)' },
  { name: 'output-dir', short: 'o', value: '<dir>', help: 'folder for the files (beside each input)' },
  { name: 'progress', help: 'a progress line per 10% when standard error is not a terminal' },
  { name: 'vad-model', value: '<path|name>', help: 'decode only the speech found by this VAD model' },
  ...vadFlagOptions('vad-'),
];

const usage = `Usage: whisper-napi transcribe <audio...> --model <path|name> [options]

Transcribes audio files (WAV, FLAC, MP3, Ogg Vorbis; "-" for standard input)
one after the other with one loaded model, printing segments as they come.
`;

function formatsOf(values) {
  const list = (values.format || []).flatMap((f) => f.split(',')).map((f) => f.trim().toLowerCase()).filter(Boolean);
  for (const f of list) {
    if (!formatters[f]) throw new UsageError(`unknown format "${f}" (txt, srt, vtt or json)`);
  }
  return [...new Set(list)];
}

function decodeOptionsOf(values, vadModelPath) {
  const decode = {};
  const set = (key, value) => { if (value !== undefined) decode[key] = value; };
  set('language', values.language);
  set('translate', values.translate);
  set('maxThreads', numberOption(values, 'threads', { integer: true, min: 1 }));
  set('nProcessors', numberOption(values, 'processors', { integer: true, min: 1 }));
  set('beamSize', numberOption(values, 'beam-size', { integer: true, min: 1 }));
  set('bestOf', numberOption(values, 'best-of', { integer: true, min: 1 }));
  set('offset', numberOption(values, 'offset', { integer: true, min: 0 }));
  set('duration', numberOption(values, 'duration', { integer: true, min: 0 }));
  set('prompt', values.prompt);
  const maxLen = numberOption(values, 'max-len', { integer: true, min: 0 });
  if (maxLen !== undefined) Object.assign(decode, { maxLen, tokenTimestamps: true });
  const vad = vadOptionsFrom(values, 'vad-');
  if (vadModelPath) decode.vad = { modelPath: vadModelPath, ...vad };
  else if (Object.keys(vad).length > 0) throw new UsageError('the --vad-* options go with --vad-model');
  return decode;
}

function segmentLine(segment, timestamps) {
  const text = segment.text.trim();
  return timestamps ? `[${formatTimestamp(segment.t0)} --> ${formatTimestamp(segment.t1)}]  ${text}\n` : `${text}\n`;
}

// Refuses two inputs that would write the same file, compared by real path
// (folders reached through symlinks included), and finds a folder that
// cannot take the files before anything is decoded.
function checkOutputs(inputs, formats, outputDir) {
  const seen = new Map();
  const folders = new Set();
  for (const input of inputs) {
    for (const format of formats) {
      const file = outputPath(input, format, outputDir);
      const real = realOutputPath(file);
      if (seen.has(real)) {
        const other = seen.get(real);
        throw new UsageError(`${inputLabel(other.input)} and ${inputLabel(input)} would both write ${real}` +
          `${other.file === file ? '' : ` (as ${other.file} and ${file})`}`);
      }
      seen.set(real, { input, file });
      folders.add(path.dirname(file));
    }
  }
  if (outputDir && formats.length > 0) {
    try {
      fs.mkdirSync(outputDir, { recursive: true });
    } catch (error) {
      throw new Error(`Cannot create the output folder ${outputDir}`, { cause: error });
    }
  }
  for (const folder of folders) {
    try {
      checkWritable(folder);
    } catch (error) {
      // The folder of an input that does not exist: that input's own failure says so.
      if (error.code === 'ENOENT' && !outputDir) continue;
      throw new Error(`Cannot write files into ${folder}`, { cause: error });
    }
  }
}

// Loads on a worker thread (WhisperContext.create), so that Ctrl-C is
// handled while a large model loads.
async function loadModel(modelPath, values, argv) {
  const modelOptions = { filePath: modelPath };
  const useGpu = switchOption(argv, values, 'gpu');
  const useFlashAttn = switchOption(argv, values, 'flash-attn');
  if (useGpu !== undefined) modelOptions.useGpu = useGpu;
  if (useFlashAttn !== undefined) modelOptions.useFlashAttn = useFlashAttn;
  try {
    return await unstoppable(WhisperContext.create(modelOptions));
  } catch (error) {
    throw new Error(`Cannot load the model ${modelPath}`, { cause: error });
  }
}

async function transcribeOne(ctx, input, decodeOptions, io) {
  const { progress, stdout, timestamps } = io;
  checkInputName(input);
  const label = input === '-' ? 'stdin' : path.basename(input);
  const eta = new Eta();
  const redraw = () => progress.update(label, eta.percent, eta.text());
  redraw();
  const ticker = setInterval(redraw, 1000);
  const job = ctx.transcribeFile(input, {
    ...decodeOptions,
    onProgress: (p) => { eta.update(p); redraw(); },
    onNewSegments: (event) => {
      progress.clear();
      stdout.write(event.segments.map((s) => segmentLine(s, timestamps)).join(''));
      progress.restore();
    },
  });
  setStop(() => job.stop());
  io.stopJob = () => job.stop();
  try {
    return await job.promise;
  } catch (error) {
    checkInterrupted();
    throw new Error(`Cannot transcribe ${inputLabel(input)}`, { cause: error });
  } finally {
    setStop(null);
    io.stopJob = null;
    clearInterval(ticker);
    progress.finish();
  }
}

async function run(values, inputs, io) {
  if (inputs.length === 0) throw new UsageError('no audio file given');
  if (!values.model) throw new UsageError('--model is required');
  if (inputs.filter((i) => i === '-').length > 1) throw new UsageError('standard input ("-") can be read only once');
  const formats = formatsOf(values);
  const vadModelPath = values['vad-model'] && resolveModel(values['vad-model']);
  const decodeOptions = decodeOptionsOf(values, vadModelPath);
  const modelPath = resolveModel(values.model);
  checkOutputs(inputs, formats, values['output-dir']);

  const ctx = await loadModel(modelPath, values, io.argv);
  const progress = new ProgressLine(io.stderr, { plain: values.progress });
  const jobIo = { progress, stdout: io.stdout, timestamps: !values['no-timestamps'], stopJob: null };
  // Without files to write, a reader that has gone (| head -1) leaves
  // nothing to do: the running job stops and the command ends with 0.
  let readerGone = false;
  if (formats.length === 0) {
    io.stdout.onGone(() => {
      readerGone = true;
      if (jobIo.stopJob) jobIo.stopJob();
    });
  }
  let failures = 0;
  try {
    for (const input of inputs) {
      checkInterrupted();
      if (readerGone) break;
      let result;
      try {
        result = await transcribeOne(ctx, input, decodeOptions, jobIo);
      } catch (error) {
        if (error instanceof Interrupted || (inputs.length === 1 && !readerGone)) throw error;
        if (readerGone) break;
        io.report(error);
        failures += 1;
        continue;
      }
      checkInterrupted();
      for (const format of formats) {
        const file = outputPath(input, format, values['output-dir']);
        writeFileAtomic(file, formatters[format](result));
        io.stderr.write(`wrote ${file}\n`);
      }
    }
  } finally {
    await ctx.release();
  }
  return failures > 0 ? 1 : 0;
}

module.exports = { name: 'transcribe', summary: 'transcribe audio files', usage, options, run };
