'use strict';
// whisper-napi transcribe <audio...> --model <path|name>
const fs = require('fs');
const path = require('path');
const { WhisperContext } = require('../..');
const { formatTimestamp, formatters } = require('../format');
const { resolveModel } = require('../models');
const { UsageError, numberOption, switchOption } = require('./args');
const { ProgressLine, timing } = require('./progress');
const { setStop, checkInterrupted, Interrupted } = require('./interrupt');
const { writeFileAtomic, outputPath } = require('./output');
const { audioFailure } = require('./audio_failure');
const { vadFlagOptions, vadOptionsFrom, vadFlagHelp } = require('./vad_flags');

const options = {
  model: { type: 'string', short: 'm' },
  language: { type: 'string', short: 'l' },
  translate: { type: 'boolean' },
  threads: { type: 'string', short: 't' },
  processors: { type: 'string', short: 'p' },
  'beam-size': { type: 'string' },
  'best-of': { type: 'string' },
  offset: { type: 'string' },
  duration: { type: 'string' },
  prompt: { type: 'string' },
  'max-len': { type: 'string' },
  gpu: { type: 'boolean' },
  'no-gpu': { type: 'boolean' },
  'flash-attn': { type: 'boolean' },
  'no-flash-attn': { type: 'boolean' },
  'no-timestamps': { type: 'boolean' },
  format: { type: 'string', short: 'f', multiple: true },
  'output-dir': { type: 'string', short: 'o' },
  progress: { type: 'boolean' },
  'vad-model': { type: 'string' },
  ...vadFlagOptions('vad-'),
};

const usage = `Usage: whisper-napi transcribe <audio...> --model <path|name> [options]

Transcribes audio files (WAV, FLAC, MP3, Ogg Vorbis; "-" for standard input)
one after the other with one loaded model, printing segments as they come.

  -m, --model <path|name>    model file, or the name of a downloaded model
  -l, --language <code>      spoken language (en); auto detects it
      --translate            translate into English
  -t, --threads <n>          decoding threads
  -p, --processors <n>       parts of the audio decoded in parallel (1)
      --beam-size <n>        beam size
      --best-of <n>          candidates at a fallback temperature (5)
      --offset <ms>          start of the audio to decode
      --duration <ms>        length of audio to decode (0: to the end)
      --prompt <text>        text that conditions the first window
      --max-len <n>          longest segment in characters
      --gpu, --no-gpu        use a GPU when there is one (on)
      --flash-attn           flash attention (off)
      --no-timestamps        print the text without times
  -f, --format <list>        write files: txt,srt,vtt,json (comma separated)
  -o, --output-dir <dir>     folder for the files (beside each input)
      --progress             a progress line per 10% when standard error is not a terminal
      --vad-model <path|name> decode only the speech found by this VAD model
${vadFlagHelp('vad-')}
  -v, --verbose              show the library's log lines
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

function checkOutputs(inputs, formats, outputDir) {
  const seen = new Map();
  for (const input of inputs) {
    for (const format of formats) {
      const file = path.resolve(outputPath(input, format, outputDir));
      if (seen.has(file)) throw new UsageError(`${seen.get(file)} and ${input} would both write ${file}`);
      seen.set(file, input);
    }
  }
}

function loadModel(modelPath, values, argv) {
  const modelOptions = { filePath: modelPath };
  const useGpu = switchOption(argv, values, 'gpu');
  const useFlashAttn = switchOption(argv, values, 'flash-attn');
  if (useGpu !== undefined) modelOptions.useGpu = useGpu;
  if (useFlashAttn !== undefined) modelOptions.useFlashAttn = useFlashAttn;
  try {
    return new WhisperContext(modelOptions);
  } catch (error) {
    throw new Error(`Cannot load the model ${modelPath}`, { cause: error });
  }
}

async function transcribeOne(ctx, input, decodeOptions, io) {
  const { progress, stdout, timestamps } = io;
  const label = input === '-' ? 'stdin' : path.basename(input);
  const startedAt = Date.now();
  let percent = 0;
  const redraw = () => progress.update(label, percent, timing(startedAt, percent));
  redraw();
  const ticker = setInterval(redraw, 1000);
  const job = ctx.transcribeFile(input, {
    ...decodeOptions,
    onProgress: (p) => { percent = p; redraw(); },
    onNewSegments: (event) => {
      progress.clear();
      stdout.write(event.segments.map((s) => segmentLine(s, timestamps)).join(''));
      progress.restore();
    },
  });
  setStop(() => job.stop());
  try {
    return await job.promise;
  } catch (error) {
    checkInterrupted();
    throw audioFailure('Cannot transcribe', input, error);
  } finally {
    setStop(null);
    clearInterval(ticker);
    progress.finish();
  }
}

async function run(values, inputs, io) {
  if (inputs.length === 0) throw new UsageError('no audio file given');
  if (!values.model) throw new UsageError('--model is required');
  if (inputs.filter((i) => i === '-').length > 1) throw new UsageError('standard input ("-") can be read only once');
  const formats = formatsOf(values);
  checkOutputs(inputs, formats, values['output-dir']);
  const vadModelPath = values['vad-model'] && resolveModel(values['vad-model']);
  const decodeOptions = decodeOptionsOf(values, vadModelPath);
  const modelPath = resolveModel(values.model);

  if (formats.length > 0 && values['output-dir']) fs.mkdirSync(values['output-dir'], { recursive: true });
  const ctx = loadModel(modelPath, values, io.argv);
  const progress = new ProgressLine(io.stderr, { plain: values.progress });
  const jobIo = { progress, stdout: io.stdout, timestamps: !values['no-timestamps'] };
  let failures = 0;
  try {
    for (const input of inputs) {
      checkInterrupted();
      let result;
      try {
        result = await transcribeOne(ctx, input, decodeOptions, jobIo);
      } catch (error) {
        if (inputs.length === 1 || error instanceof Interrupted) throw error;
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
