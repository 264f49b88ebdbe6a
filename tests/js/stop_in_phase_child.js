'use strict';
// One scenario of stop_in_phase.test.js, run as its own process:
//   node stop_in_phase_child.js <scenario> [model]
// Each first runs the phase once to its end to learn how long it takes, then
// interrupts a second run a quarter of the way in and prints, as one JSON
// line, { phaseMs, settledMs, ... } (settledMs: from the interrupting call to
// the rejection). The "exit" scenarios print the time of their process.exit()
// call instead, as { phaseMs, exitAt } (milliseconds since the epoch), for the
// parent to measure until the process has ended.
const { performance } = require('node:perf_hooks');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { addon, models } = require('./addon');
const { longSpeechPcm, toArrayBuffer } = require('./speech');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const epochMs = () => performance.timeOrigin + performance.now();
const print = (result) => process.stdout.write(`${JSON.stringify(result)}\n`);

// How long `start()` (a promise of the phase's end) takes.
async function timed(start) {
  const begin = performance.now();
  await start();
  return performance.now() - begin;
}

// Starts `start()`, calls `interrupt()` after `delayMs` and returns how long
// the promise took from there to reject, with its error.
async function interrupted(start, delayMs, interrupt) {
  const promise = start();
  promise.catch(() => {});
  await sleep(delayMs);
  const begin = performance.now();
  interrupt();
  const error = await promise.then(() => null, (e) => e);
  return { settledMs: performance.now() - begin, code: error && error.code, message: error && error.message };
}

// One 30 s window of speech through a model of a published size: the time
// goes to its encoder.
function encoderJob(model) {
  const ctx = new addon.WhisperContext({ filePath: model, useGpu: false });
  const pcm = toArrayBuffer(longSpeechPcm(28));
  return { ctx, start: () => ctx.transcribeData(pcm, { maxThreads: 2, language: 'en' }) };
}

// Ten minutes of audio through the test model on one thread: its spectrogram,
// computed before anything else, takes seconds. The first progress event
// comes once the spectrogram is done.
function spectrogramJob() {
  const ctx = new addon.WhisperContext({ filePath: models.words, useGpu: false });
  const pcm = toArrayBuffer(longSpeechPcm(600));
  return (onFirstProgress) => {
    let seen = false;
    return ctx.transcribeData(pcm, {
      maxThreads: 1,
      onProgress: () => {
        if (!seen && onFirstProgress) onFirstProgress();
        seen = true;
      },
    });
  };
}

const longPcm = () => toArrayBuffer(longSpeechPcm(300));
const newDetector = () => new addon.WhisperVadContext({ filePath: models.vad, useGpu: false, nThreads: 1 });

const scenarios = {
  async stopInEncoder(model) {
    const { start } = encoderJob(model);
    const phaseMs = await timed(() => start().promise);
    let job;
    const r = await interrupted(() => (job = start()).promise, phaseMs / 4, () => job.stop());
    print({ phaseMs, ...r });
  },
  async exitInEncoder(model) {
    const { start } = encoderJob(model);
    const phaseMs = await timed(() => start().promise);
    start();
    await sleep(phaseMs / 4);
    print({ phaseMs, exitAt: epochMs() });
    process.exit(0);
  },
  async stopInSpectrogram() {
    const start = spectrogramJob();
    let firstProgressMs = 0;
    const begin = performance.now();
    const first = start(() => { firstProgressMs = performance.now() - begin; first.stop(); });
    await first.promise.catch(() => {});
    let job;
    const r = await interrupted(() => (job = start()).promise, firstProgressMs / 4, () => job.stop());
    print({ phaseMs: firstProgressMs, ...r });
  },
  async releaseInDetection() {
    const pcm = longPcm();
    const vad = newDetector();
    let ranges;
    const phaseMs = await timed(async () => { ranges = await vad.detectSpeechData(pcm); });
    const other = newDetector();
    const r = await interrupted(() => other.detectSpeechData(pcm), phaseMs / 4, () => other.release());
    // The context is free again at once: a detection after the stopped one gives the same ranges.
    const again = await vad.detectSpeechData(pcm);
    print({ phaseMs, ...r, ranges: ranges.length, sameRanges: JSON.stringify(again) === JSON.stringify(ranges) });
  },
  async exitInDetection() {
    const pcm = longPcm();
    const vad = newDetector();
    const phaseMs = await timed(() => vad.detectSpeechData(pcm));
    vad.detectSpeechData(pcm).catch(() => {});
    await sleep(phaseMs / 4);
    print({ phaseMs, exitAt: epochMs() });
    process.exit(0);
  },
  async terminateInDetection() {
    const pcm = longPcm();
    const phaseMs = await timed(() => newDetector().detectSpeechData(pcm));
    const worker = new Worker(__filename, { workerData: 'workerDetection' });
    await new Promise((resolve) => worker.once('message', resolve));
    await sleep(phaseMs / 4);
    const begin = performance.now();
    await worker.terminate();
    print({ phaseMs, settledMs: performance.now() - begin });
  },
  workerDetection() {
    newDetector().detectSpeechData(longPcm()).catch(() => {});
    parentPort.postMessage('detecting');
  },
};

if (isMainThread) {
  const [scenario, arg] = process.argv.slice(2);
  scenarios[scenario](arg).catch((e) => {
    console.error(e);
    process.exit(1);
  });
} else {
  scenarios[workerData]();
}
