'use strict';
// How soon a running job ends, in every phase, for a model of base.en's size
// and one of a large model's encoder (random weights, bench/whisper_tools.js,
// written to build/compare/ on first use):
//
// - transcription of ten minutes of speech (on the CPU, --threads threads),
//   interrupted at 0.5 s (the spectrogram of the whole audio), 3 s and 10 s
//   (encoder passes and decoder steps) by stop(), abortTranscribe(id),
//   release(), worker.terminate() of the worker running it and
//   process.exit() in the process running it;
// - speech detection of the same audio (one thread), interrupted at 0.5 s and
//   2 s by release(), worker.terminate() and process.exit().
//
// Two figures per call: call -> settled (the promise rejected, the worker's
// termination resolved, the process ended) and call -> CPU quiet (from then
// on the process uses less than 10% of one processor over 50 ms; the end of
// the process for process.exit()). Printed: median, 90th percentile and worst
// of all runs of all moments, and whether median <= 100 ms and p90 <= 200 ms.
//
// --models takes the models' keys (an unknown one, such as "none", measures
// only the detection). --floors measures instead the same calls on a context
// without a job (3 s after its load): what giving the model's memory back and
// ending Node.js cost by themselves.
//
//   node bench/stop.js [--addon PATH] [--runs N] [--threads N] [--models base,large] [--floors] [--json FILE]

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { performance } = require('perf_hooks');
const { Worker, isMainThread, workerData, parentPort } = require('worker_threads');

const ROOT = path.resolve(__dirname, '..');
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const TEST_MODEL = path.join(shared, 'models', 'ggml-test-words.en.bin');
const VAD_MODEL = path.join(shared, 'models', 'ggml-silero-v6.2.0.bin');
const MODELS_DIR = path.join(ROOT, 'build', 'compare');
const MODELS = {
  base: { file: path.join(MODELS_DIR, 'ggml-base.en-random.bin'), shape: 'baseEn', name: 'base.en-size' },
  large: { file: path.join(MODELS_DIR, 'ggml-large-random.bin'), shape: 'large', name: 'large-size (32 x 1280)' },
};
const TRANSCRIBE_DELAYS_MS = [500, 3000, 10000];
const DETECT_DELAYS_MS = [500, 2000];
const QUIET_WINDOW_MS = 50;
const QUIET_CPU_MS = 5;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}
const addonPath = path.resolve(option('--addon', path.join(ROOT, 'build', 'Release', 'index.node')));
const runs = Number(option('--runs', 3));
const threads = Number(option('--threads', 4));

function longAudio() {
  const { longSpeechPcm, toArrayBuffer } = require(path.join(ROOT, 'tests', 'js', 'speech'));
  return toArrayBuffer(longSpeechPcm(600));
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const epochMs = () => performance.timeOrigin + performance.now();
const cpuMs = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1000; };

// Samples this process's CPU time every millisecond from now on; once
// `settled` has resolved, gives { settledMs, quietMs } from now: quietMs is
// the first sample from which the next QUIET_WINDOW_MS use less than
// QUIET_CPU_MS (the sampling itself uses far less).
async function watch(settled, start = performance.now(), startCpu = cpuMs()) {
  const samples = [[0, startCpu]];
  let settledMs = null;
  settled.then(() => { settledMs = performance.now() - start; });
  for (let from = 0; ;) {
    await sleep(1);
    const now = performance.now() - start;
    samples.push([now, cpuMs()]);
    if (settledMs === null || now < settledMs + QUIET_WINDOW_MS) continue;
    for (; from < samples.length; from++) {
      const [t, c] = samples[from];
      const end = samples.find(([u]) => u >= t + QUIET_WINDOW_MS);
      if (!end) break;
      if (end[1] - c < QUIET_CPU_MS) return { settledMs, quietMs: t };
    }
    if (now > 30000) return { settledMs, quietMs: now };
  }
}

// ------------------------------------------------ worker and child sides

// Starts the job of `kind` on `model`; resolves when it is under way.
function startJob(addon, kind, model, audio) {
  if (kind === 'idle') {
    globalThis.idleContext = new addon.WhisperContext({ filePath: model, useGpu: false });
  } else if (kind === 'detect') {
    const vad = new addon.WhisperVadContext({ filePath: VAD_MODEL, useGpu: false, nThreads: 1 });
    vad.detectSpeechData(audio).catch(() => {});
  } else {
    const ctx = new addon.WhisperContext({ filePath: model, useGpu: false });
    ctx.transcribeData(audio, { maxThreads: threads, language: 'en' }).promise.catch(() => {});
  }
}

async function childMain(kind, model, delay) {
  const addon = require(addonPath);
  const audio = longAudio();
  startJob(addon, kind, model, audio);
  if (!isMainThread) return parentPort.postMessage('started');
  await sleep(delay);
  fs.writeSync(1, `${epochMs()}\n`);
  process.exit(0);
}

// ------------------------------------------------ the measures

// Calls `interrupt(ctx, job)` `delay` ms into a transcription.
async function inProcessTranscription(addon, model, audio, delay, interrupt) {
  const ctx = new addon.WhisperContext({ filePath: model, useGpu: false });
  const job = ctx.transcribeData(audio, { maxThreads: threads, language: 'en' });
  await sleep(delay);
  const settled = job.promise.catch(() => {});
  interrupt(ctx, job);
  const r = await watch(settled);
  await ctx.release();
  return r;
}

// The floor of release(): no job, only the model given back.
async function idleRelease(addon, model, delay) {
  const ctx = new addon.WhisperContext({ filePath: model, useGpu: false });
  await sleep(delay);
  const start = performance.now();
  const startCpu = cpuMs();
  ctx.release();
  return watch(Promise.resolve(), start, startCpu);
}

async function detectionRelease(addon, audio, delay) {
  const vad = new addon.WhisperVadContext({ filePath: VAD_MODEL, useGpu: false, nThreads: 1 });
  const promise = vad.detectSpeechData(audio);
  await sleep(delay);
  const settled = promise.catch(() => {});
  vad.release();
  return watch(settled);
}

async function terminateLatency(kind, model, delay) {
  const worker = new Worker(__filename, { workerData: { kind, model, delay }, stderr: true, argv: process.argv.slice(2) });
  worker.stderr.resume();
  await new Promise((resolve) => worker.once('message', resolve));
  await sleep(delay);
  return watch(worker.terminate());
}

function exitLatency(kind, model, delay) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [__filename, '--child', kind, model, String(delay), '--addon', addonPath,
      '--threads', String(threads)], { stdio: ['ignore', 'pipe', 'ignore'] });
    let stdout = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.on('exit', () => {
      const ended = epochMs();
      const called = Number(stdout.trim());
      if (!called) return reject(new Error(`no exit time from the child: ${stdout}`));
      resolve({ settledMs: ended - called, quietMs: ended - called });
    });
  });
}

// ------------------------------------------------ the report

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
}

const rows = [];
function summary(model, name, results) {
  for (const figure of ['settledMs', 'quietMs']) {
    const values = results.map((r) => r[figure]);
    const sorted = [...values].sort((a, b) => a - b);
    const row = { model, call: name, figure: figure === 'settledMs' ? 'settled' : 'CPU quiet',
      median: percentile(sorted, 0.5), p90: percentile(sorted, 0.9), worst: sorted.at(-1), values };
    row.ok = row.median <= 100 && row.p90 <= 200;
    rows.push(row);
    const f = (v) => v.toFixed(0).padStart(6);
    console.log(`${model.padEnd(24)} ${name.padEnd(34)} ${row.figure.padEnd(9)} median ${f(row.median)}  ` +
      `p90 ${f(row.p90)}  worst ${f(row.worst)} ms  ${row.ok ? 'ok' : 'OVER'}   (${values.map((v) => v.toFixed(0)).join(' ')})`);
  }
}

function ensureModel(model) {
  if (fs.existsSync(model.file)) return;
  console.error(`bench/stop.js: writing the ${model.name} model to ${model.file} ...`);
  const { makeSizedModel, SHAPES } = require('./whisper_tools');
  fs.mkdirSync(path.dirname(model.file), { recursive: true });
  makeSizedModel(model.file, SHAPES[model.shape]);
}

async function main() {
  const addon = require(addonPath);
  const chosen = option('--models', 'base,large').split(',').filter((key) => MODELS[key]);
  console.log(`module ${addonPath}; ${threads} threads; ten minutes of speech; transcriptions interrupted at ` +
    `${TRANSCRIBE_DELAYS_MS.join(', ')} ms, detections (one thread) at ${DETECT_DELAYS_MS.join(', ')} ms; ${runs} runs each`);
  const audio = longAudio();
  const floorsOnly = process.argv.includes('--floors');
  for (const key of chosen) {
    const model = MODELS[key];
    ensureModel(model);
    if (floorsOnly) {
      const floors = {
        'release(), no job': (d) => idleRelease(addon, model.file, d),
        'worker.terminate(), no job': (d) => terminateLatency('idle', model.file, d),
        'process.exit(), no job': (d) => exitLatency('idle', model.file, d),
      };
      for (const [name, measure] of Object.entries(floors)) {
        const results = [];
        for (let run = 0; run < runs; run++) results.push(await measure(3000));
        summary(model.name, name, results);
      }
      continue;
    }
    const measures = {
      'stop()': (d) => inProcessTranscription(addon, model.file, audio, d, (ctx, job) => job.stop()),
      'abortTranscribe(id)': (d) => inProcessTranscription(addon, model.file, audio, d, (ctx) => ctx.abortTranscribe(1)),
      'release()': (d) => inProcessTranscription(addon, model.file, audio, d, (ctx) => ctx.release()),
      'worker.terminate()': (d) => terminateLatency('transcribe', model.file, d),
      'process.exit()': (d) => exitLatency('transcribe', model.file, d),
    };
    for (const [name, measure] of Object.entries(measures)) {
      const results = [];
      for (let run = 0; run < runs; run++) {
        for (const delay of TRANSCRIBE_DELAYS_MS) results.push(await measure(delay));
      }
      summary(model.name, name, results);
    }
  }
  if (floorsOnly) return;
  const detection = {
    'release() during detection': (d) => detectionRelease(addon, audio, d),
    'worker.terminate() during detection': (d) => terminateLatency('detect', '', d),
    'process.exit() during detection': (d) => exitLatency('detect', '-', d),
  };
  for (const [name, measure] of Object.entries(detection)) {
    const results = [];
    for (let run = 0; run < runs; run++) {
      for (const delay of DETECT_DELAYS_MS) results.push(await measure(delay));
    }
    summary('silero v6.2.0', name, results);
  }
  const json = option('--json', null);
  if (json) fs.writeFileSync(json, JSON.stringify(rows, null, 1));
}

if (!isMainThread) childMain(workerData.kind, workerData.model, workerData.delay);
else if (process.argv.includes('--child')) {
  const i = process.argv.indexOf('--child');
  childMain(process.argv[i + 1], process.argv[i + 2], Number(process.argv[i + 3]));
} else {
  main().catch((e) => { console.error(e); process.exit(1); });
}
