'use strict';
// whisper-napi listen --model <path|name> [-]: live transcription of raw
// 16-bit 16 kHz mono PCM from standard input, or of a WAV file played at
// real-time speed. On a terminal the partial text is redrawn in place; each
// committed segment is printed on a line of its own with its times.
const fs = require('fs');
const path = require('path');
const { WhisperContext } = require('../..');
const { formatTimestamp, formatters } = require('../format');
const { resolveModel } = require('../models');
const { UsageError, numberOption, switchOption } = require('./args');
const { setStop, unstoppable, interrupted, Interrupted } = require('./interrupt');
const { writeFileAtomic, checkWritable, outputPath } = require('./output');
const { readWavPcm } = require('./wav_pcm');

const options = [
  { name: 'model', short: 'm', value: '<path|name>', help: 'model file, or the name of a downloaded model' },
  { name: 'input', short: 'i', value: '<file.wav>', help: 'a 16 kHz mono 16-bit WAV file, played at real-time speed' },
  { name: 'language', short: 'l', value: '<code>', help: 'spoken language (en)' },
  { name: 'threads', short: 't', value: '<n>', help: 'decoding threads' },
  { name: 'step-ms', value: '<ms>', help: 'how often the open text is decoded again (1000)' },
  { name: 'max-window-ms', value: '<ms>', help: 'the longest stretch of audio decoded at once (10000)' },
  { name: 'prompt', value: '<text>', help: 'text that conditions every decode' },
  { name: 'format', short: 'f', value: '<list>', multiple: true, help: 'when it ends, write files: txt,srt,vtt,json' },
  { name: 'output-dir', short: 'o', value: '<dir>', help: 'folder for the files (beside the input; . for standard input)' },
  { name: 'vad-model', value: '<path|name>', help: 'decode only the speech found by this VAD model' },
  { name: 'gpu', negatable: true, help: 'use a GPU when there is one (on)' },
];

const usage = `Usage: whisper-napi listen --model <path|name> [-] [options]

Transcribes audio as it arrives: raw 16-bit little-endian 16 kHz mono PCM
from standard input ("-", the default), or --input <file.wav> played at
real-time speed. Prints each committed segment with its times; on a terminal
the words not yet final are shown on the line below them, redrawn in place.
Ctrl-C stops it and writes the --format files of what was committed.
`;

function formatsOf(values) {
  const list = (values.format || []).flatMap((f) => f.split(',')).map((f) => f.trim().toLowerCase()).filter(Boolean);
  for (const f of list) {
    if (!formatters[f]) throw new UsageError(`unknown format "${f}" (txt, srt, vtt or json)`);
  }
  return [...new Set(list)];
}

function liveOptionsOf(values) {
  const live = {};
  const set = (key, value) => { if (value !== undefined) live[key] = value; };
  set('language', values.language);
  set('maxThreads', numberOption(values, 'threads', { integer: true, min: 1 }));
  set('stepMs', numberOption(values, 'step-ms', { integer: true, min: 100 }));
  set('maxWindowMs', numberOption(values, 'max-window-ms', { integer: true, min: 1000 }));
  set('prompt', values.prompt);
  if (values['vad-model']) live.vad = { modelPath: resolveModel(values['vad-model']) };
  return live;
}

// Writes the samples of a WAV file into the stream in 20 ms chunks, at the
// pace they would be recorded.
async function playInRealTime(file, live) {
  const samples = readWavPcm(file);
  const chunk = 320;
  const started = Date.now();
  for (let i = 0; i < samples.length && !interrupted(); i += chunk) {
    if (!live.write(samples.subarray(i, i + chunk))) await new Promise((resolve) => live.once('drain', resolve));
    const due = started + ((i + chunk) * 1000) / 16000;
    const wait = due - Date.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

// The screen: committed lines scroll, the partial line below them is redrawn.
function display(stdout) {
  const tty = Boolean(stdout.isTTY);
  let partial = '';
  const clear = () => { if (tty && partial) stdout.write('\r\x1b[K'); };
  return {
    // The partial line gives way to the committed segment; the next
    // partial event draws what is still open.
    segment(segment) {
      clear();
      partial = '';
      stdout.write(`[${formatTimestamp(segment.t0)} --> ${formatTimestamp(segment.t1)}]  ${segment.text.trim()}\n`);
    },
    partial(event) {
      if (!tty) return;
      const width = stdout.columns ? stdout.columns - 1 : 0;
      const text = `... ${event.text.trim()}`;
      clear();
      partial = width > 0 && text.length > width ? text.slice(text.length - width) : text;
      stdout.write(partial);
    },
    end() {
      clear();
      partial = '';
    },
  };
}

async function run(values, positionals, io) {
  if (!values.model) throw new UsageError('--model is required');
  if (positionals.length > 1 || (positionals.length === 1 && positionals[0] !== '-')) {
    throw new UsageError('listen reads standard input ("-") or --input <file>');
  }
  if (values.input && positionals.length === 1) throw new UsageError('give either "-" or --input, not both');
  const formats = formatsOf(values);
  const liveOptions = liveOptionsOf(values);
  const modelPath = resolveModel(values.model);
  if (values.input && !fs.existsSync(values.input)) throw new Error(`No such file: ${values.input}`);
  const outputs = formats.map((format) => outputPath(values.input || '-', format, values['output-dir']));
  if (values['output-dir']) fs.mkdirSync(values['output-dir'], { recursive: true });
  for (const dir of new Set(outputs.map((file) => path.dirname(file)))) checkWritable(dir);

  const modelOptions = { filePath: modelPath };
  const useGpu = switchOption(io.argv, values, 'gpu');
  if (useGpu !== undefined) modelOptions.useGpu = useGpu;
  let ctx;
  try {
    ctx = await unstoppable(WhisperContext.create(modelOptions));
  } catch (error) {
    throw new Error(`Cannot load the model ${modelPath}`, { cause: error });
  }
  const screen = display(io.stdout);
  const segments = [];
  const live = ctx.createLiveTranscription({
    ...liveOptions,
    onSegment: (segment) => { segments.push(segment); screen.segment(segment); },
    onPartial: (event) => screen.partial(event),
  });
  let stopped = false;
  setStop(() => { stopped = true; live.stop(); });
  let result;
  try {
    if (values.input) {
      await playInRealTime(values.input, live);
      if (!stopped) result = await live.end();
    } else {
      process.stdin.pipe(live, { end: false });
      await new Promise((resolve) => {
        process.stdin.once('end', resolve);
        live.once('close', resolve);
      });
      result = await live.end();
    }
  } catch (error) {
    if (!stopped) throw new Error('Live transcription failed', { cause: error });
  } finally {
    setStop(null);
    screen.end();
    if (!values.input) {
      process.stdin.unpipe(live);
      process.stdin.pause();
    }
    await ctx.release();
  }
  if (!result) result = { result: segments.map((s) => s.text).join(''), segments };
  for (const [i, format] of formats.entries()) {
    const file = outputs[i];
    writeFileAtomic(file, formatters[format](result));
    io.stderr.write(`wrote ${file}\n`);
  }
  if (stopped) throw new Interrupted();
  return 0;
}

module.exports = { name: 'listen', summary: 'transcribe audio as it arrives', usage, options, run };
