'use strict';
// Many jobs started and stopped at random points, interleaved with release()
// and with contexts dropped and collected while their jobs run. Prints one
// JSON line with the settled counts and the resident set size after forced
// collections, after the first tenth of the jobs and at the end; then the
// process must end by itself.
//
//   node --expose-gc tests/js/lifetime_driver.js transcribe|transcribe-parallel|detect [JOBS] [SEED]
// transcribe-parallel: contexts that run up to three jobs at once.
const path = require('path');
const { addon, models, ROOT } = require('./addon');

const kind = process.argv[2];
const parallelJobs = kind === 'transcribe-parallel' ? 3 : 1;
const jobs = Number(process.argv[3] || 1000);
const random = require('./seeded_random')(Number(process.argv[4] || 7));

// Half a second of a 440 Hz tone as 16-bit PCM.
const pcm = new ArrayBuffer(16000);
new Int16Array(pcm).forEach((_, i, a) => { a[i] = Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 16000)); });
const speech = path.join(ROOT, 'tests', 'fixtures', 'speech', 'hello_world.wav');

const open = kind !== 'detect'
  ? () => new addon.WhisperContext({ filePath: models.words, useGpu: false, parallelJobs })
  : () => new addon.WhisperVadContext({ filePath: models.vad, useGpu: false, nThreads: 1 });

function start(ctx) {
  if (kind === 'detect') return { promise: random() < 0.5 ? ctx.detectSpeechData(pcm) : ctx.detectSpeechFile(speech) };
  const handle = random() < 0.5 ? ctx.transcribeData(pcm, { maxThreads: 1 }) : ctx.transcribeFile(speech, { maxThreads: 1 });
  const r = random();
  if (r < 0.3) handle.stop();
  else if (r < 0.5) setImmediate(handle.stop);
  else if (r < 0.8) setTimeout(handle.stop, random() * 300);
  return handle;
}

const EXPECTED = new Set(['Transcription cancelled', 'Detection cancelled', 'Invalid whisper context', 'Invalid VAD context']);
const counts = { resolved: 0, cancelled: 0, cancelledBy: {}, other: [] };

function settle(promise) {
  return promise.then(() => { counts.resolved++; }, (e) => {
    if (EXPECTED.has(e.message)) {
      counts.cancelled++;
      counts.cancelledBy[e.message] = (counts.cancelledBy[e.message] || 0) + 1;
    } else counts.other.push(e.message);
  });
}

function rss() {
  for (let i = 0; i < 4; i++) global.gc();
  return process.memoryUsage().rss;
}

async function main() {
  const contexts = Array.from({ length: 3 }, open);
  const batch = 50;
  let rssAfterTenth = 0;
  const samplesMB = [];
  for (let started = 0; started < jobs; started += batch) {
    const pending = [];
    for (let i = 0; i < batch; i++) pending.push(settle(start(contexts[Math.floor(random() * contexts.length)]).promise));
    // While the batch runs: release one context, drop another unreleased.
    const slot = Math.floor(random() * contexts.length);
    if (random() < 0.5) contexts[slot].release();
    contexts[slot] = open();
    if (random() < 0.5) contexts[(slot + 1) % contexts.length] = open();
    global.gc();
    await Promise.all(pending);
    const done = started + batch;
    if (done % Math.max(batch, jobs / 10) === 0) samplesMB.push(Math.round(rss() / 2 ** 20));
    if (rssAfterTenth === 0 && done >= jobs / 10) rssAfterTenth = rss();
  }
  await Promise.all(contexts.map((ctx) => ctx.release()));
  contexts.length = 0;
  const rssEnd = rss();
  console.log(JSON.stringify({ kind, jobs, ...counts, rssAfterTenthMB: rssAfterTenth / 2 ** 20, rssEndMB: rssEnd / 2 ** 20,
    growthPercent: 100 * (rssEnd / rssAfterTenth - 1), samplesMB }));
}

main();
