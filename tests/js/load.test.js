'use strict';
// Many jobs at once: 16 contexts with 4 transcriptions each, and one context
// with 64 queued; then the same shapes for detection. Every job settles with
// the right result, nothing deadlocks, and the event loop keeps turning while
// the jobs wait (the timer lag is reported, not judged: figures belong to
// the benchmarks).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, models, audio, ROOT } = require('./addon');

const speech = path.join(ROOT, 'tests', 'fixtures', 'speech', 'hello_world.wav');
const { WhisperContext, WhisperVadContext } = addon;

// Largest and typical delay of a 10 ms interval timer while `work` runs.
async function withTimerLag(work) {
  const lags = [];
  let last = process.hrtime.bigint();
  const timer = setInterval(() => {
    const now = process.hrtime.bigint();
    lags.push(Number(now - last) / 1e6 - 10);
    last = now;
  }, 10);
  try {
    const result = await work();
    lags.sort((a, b) => a - b);
    return { result, maxLagMs: lags[lags.length - 1], medianLagMs: lags[lags.length >> 1], ticks: lags.length };
  } finally {
    clearInterval(timer);
  }
}

async function transcribeAll(contexts, perContext) {
  const jobs = contexts.flatMap((ctx) => Array.from({ length: perContext },
    () => ctx.transcribeFile(speech, { maxThreads: 1 }).promise));
  return Promise.all(jobs);
}

async function detectAll(contexts, perContext) {
  return Promise.all(contexts.flatMap((ctx) => Array.from({ length: perContext }, () => ctx.detectSpeechFile(audio.jfk))));
}

const shapes = [['16 contexts x 4 jobs', 16, 4], ['1 context x 64 jobs', 1, 64]];

test('transcription under load', async (t) => {
  for (const [what, contextCount, perContext] of shapes) {
    const contexts = Array.from({ length: contextCount }, () => new WhisperContext({ filePath: models.words, useGpu: false }));
    const { result, ...lag } = await withTimerLag(() => transcribeAll(contexts, perContext));
    await Promise.all(contexts.map((ctx) => ctx.release()));
    assert.equal(result.length, contextCount * perContext);
    for (const r of result) assert.equal(r.result, ' hello world');
    t.diagnostic(`${what}: timer lag ${JSON.stringify(lag)}`);
  }
});

test('detection under load', async (t) => {
  for (const [what, contextCount, perContext] of shapes) {
    const contexts = Array.from({ length: contextCount },
      () => new WhisperVadContext({ filePath: models.vad, useGpu: false, nThreads: 1 }));
    const { result, ...lag } = await withTimerLag(() => detectAll(contexts, perContext));
    await Promise.all(contexts.map((ctx) => ctx.release()));
    assert.equal(result.length, contextCount * perContext);
    for (const ranges of result) assert.equal(ranges.length, 4);
    t.diagnostic(`${what}: timer lag ${JSON.stringify(lag)}`);
  }
});
