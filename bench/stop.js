'use strict';
// How soon a running job ends: from stop() to the job's rejection, from
// worker.terminate() to its settlement, and from process.exit() to the end
// of the process, with a transcription of ten minutes of speech (the test
// model, CPU) under way; and from process.exit() to the end of the process
// while a detection runs over the same audio (the library's detection has no
// abort check, so that one runs to its end; it runs on one thread).
//
//   node bench/stop.js [--addon PATH] [--runs N] [--threads N]
//
// Each figure is measured with the event at several moments after the job
// started (whisper.cpp checks for an abort after each encoder pass and each
// decoder step, and before each encoder pass; the spectrogram of the whole
// audio, computed first, runs without a check), and the median of all runs
// is printed with the worst.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { performance } = require('perf_hooks');
const { Worker, isMainThread, workerData, parentPort } = require('worker_threads');

const ROOT = path.resolve(__dirname, '..');
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const MODEL = path.join(shared, 'models', 'ggml-test-words.en.bin');
const VAD_MODEL = path.join(shared, 'models', 'ggml-silero-v6.2.0.bin');
const DELAYS_MS = [500, 2000, 6000];

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}
const addonPath = path.resolve(option('--addon', path.join(ROOT, 'build', 'Release', 'index.node')));
const runs = Number(option('--runs', 3));
const threads = Number(option('--threads', 2));

function longAudio() {
  const { longSpeechPcm, toArrayBuffer } = require(path.join(ROOT, 'tests', 'js', 'speech'));
  return toArrayBuffer(longSpeechPcm(600));
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => performance.timeOrigin + performance.now();

// Worker side of the terminate() figure, and child side of the exit figures.
async function childMain(kind, delay) {
  const addon = require(addonPath);
  const audio = longAudio();
  if (kind === 'detect') {
    const vad = new addon.WhisperVadContext({ filePath: VAD_MODEL, useGpu: false, nThreads: 1 });
    vad.detectSpeechData(audio);
  } else {
    const ctx = new addon.WhisperContext({ filePath: MODEL, useGpu: false });
    ctx.transcribeData(audio, { maxThreads: threads });
  }
  if (!isMainThread) return parentPort.postMessage('started');
  await sleep(delay);
  fs.writeSync(1, `${now()}\n`);
  process.exit(0);
}

async function stopLatency(ctx, audio, delay) {
  const job = ctx.transcribeData(audio, { maxThreads: threads });
  await sleep(delay);
  const start = performance.now();
  job.stop();
  await job.promise.catch(() => {});
  return performance.now() - start;
}

async function terminateLatency(delay) {
  const worker = new Worker(__filename, { workerData: { kind: 'transcribe', delay }, stderr: true });
  worker.stderr.resume();
  await new Promise((resolve) => worker.once('message', resolve));
  await sleep(delay);
  const start = performance.now();
  await worker.terminate();
  return performance.now() - start;
}

function exitLatency(kind, delay) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [__filename, '--child', kind, String(delay), '--addon', addonPath,
      '--threads', String(threads)], { stdio: ['ignore', 'pipe', 'ignore'] });
    let stdout = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.on('exit', () => {
      const ended = now();
      const called = Number(stdout.trim());
      if (!called) reject(new Error(`no exit time from the child: ${stdout}`));
      else resolve(ended - called);
    });
  });
}

function summary(name, values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(`${name.padEnd(34)} median ${median.toFixed(0).padStart(6)} ms   worst ${sorted.at(-1).toFixed(0).padStart(6)} ms` +
    `   (${values.length} runs: ${values.map((v) => v.toFixed(0)).join(' ')})`);
}

async function main() {
  const addon = require(addonPath);
  console.log(`module ${addonPath}; ${threads} threads; ten minutes of speech; events at ${DELAYS_MS.join(', ')} ms`);
  const audio = longAudio();
  const ctx = new addon.WhisperContext({ filePath: MODEL, useGpu: false });
  const figures = { 'stop() to rejection': [], 'worker.terminate() to its end': [],
    'process.exit() to process end': [], 'process.exit() during detection': [] };
  const measures = {
    'stop() to rejection': (delay) => stopLatency(ctx, audio, delay),
    'worker.terminate() to its end': (delay) => terminateLatency(delay),
    'process.exit() to process end': (delay) => exitLatency('transcribe', delay),
  };
  for (const [name, measure] of Object.entries(measures)) {
    for (let run = 0; run < runs; run++) {
      for (const delay of DELAYS_MS) figures[name].push(await measure(delay));
    }
    summary(name, figures[name]);
  }
  // Once: it waits for the whole detection.
  figures['process.exit() during detection'].push(await exitLatency('detect', 100));
  summary('process.exit() during detection', figures['process.exit() during detection']);
}

if (!isMainThread) childMain(workerData.kind, workerData.delay);
else if (process.argv.includes('--child')) {
  const i = process.argv.indexOf('--child');
  childMain(process.argv[i + 1], Number(process.argv[i + 2]));
} else {
  main().catch((e) => { console.error(e); process.exit(1); });
}
