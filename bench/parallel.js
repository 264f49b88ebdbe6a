'use strict';
// Several jobs of one context at once (parallelJobs) against separate
// contexts, on the base.en-size model (build/compare/ggml-base.en-random.bin,
// written on first use), each configuration in a child process of its own
// pinned to the processors given:
//   latency     a short job (5 s of speech) submitted while a long one
//               (10 minutes) runs: its time to result alone, behind the long
//               one with parallelJobs 1, and beside it with parallelJobs 2;
//   throughput  8 files of 60 s: files per minute and peak RSS for
//               parallelJobs 1 with all threads, 2 and 3 with the threads
//               split, and 2 and 3 separate contexts run the same ways.
//
//   node bench/parallel.js [--cpus LIST] [latency] [throughput]   (default: 0-5, both)
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { makeBaseSizeModel } = require('./whisper_tools');

const ROOT = path.resolve(__dirname, '..');
const ADDON = path.join(ROOT, 'build', 'Release', 'index.node');
const MODEL = path.join(ROOT, 'build', 'compare', 'ggml-base.en-random.bin');
const SPEECH = path.join(ROOT, 'tests', 'js', 'speech.js');

const args = process.argv.slice(2);
const cpusAt = args.indexOf('--cpus');
const cpus = cpusAt >= 0 ? args.splice(cpusAt, 2)[1] : '0-5';
const count = cpus.split(',').reduce((n, part) => {
  const [a, b] = part.split('-').map(Number);
  return n + (b === undefined ? 1 : b - a + 1);
}, 0);
const parts = args.length ? args : ['latency', 'throughput'];

if (!fs.existsSync(MODEL)) {
  fs.mkdirSync(path.dirname(MODEL), { recursive: true });
  makeBaseSizeModel(MODEL);
}

function child(body) {
  const script = `
    const { WhisperContext } = require(${JSON.stringify(ADDON)});
    const { longSpeechPcm, toArrayBuffer } = require(${JSON.stringify(SPEECH)});
    const model = ${JSON.stringify(MODEL)};
    const now = () => Number(process.hrtime.bigint()) / 1e6;
    const peakMb = () => +(process.resourceUsage().maxRSS / 1024).toFixed(0);
    (async () => { console.log(JSON.stringify(await (async () => { ${body} })())); })();`;
  const out = execFileSync('taskset', ['-c', cpus, process.execPath, '-e', script],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 24 });
  return JSON.parse(out.trim().split('\n').pop());
}

if (parts.includes('latency')) {
  const body = (parallelJobs, withLong) => `
    const ctx = await WhisperContext.create({ filePath: model, useGpu: false, parallelJobs: ${parallelJobs} });
    const threads = Math.max(1, Math.floor(${count} / ${parallelJobs}));
    const long = ${withLong} ? ctx.transcribeData(toArrayBuffer(longSpeechPcm(600)), { maxThreads: threads }) : null;
    if (long) await new Promise((r) => setTimeout(r, 1000));
    const start = now();
    await ctx.transcribeData(toArrayBuffer(longSpeechPcm(5)), { maxThreads: threads }).promise;
    const shortMs = now() - start;
    if (long) await long.promise;
    return { shortMs: Math.round(shortMs), peakMb: peakMb() };`;
  console.log('short job alone:', child(body(1, false)));
  console.log('short job behind a long one, parallelJobs 1:', child(body(1, true)));
  console.log('short job beside a long one, parallelJobs 2:', child(body(2, true)));
}

if (parts.includes('throughput')) {
  const run = (contexts, parallelJobs) => `
    const lanes = ${contexts} * ${parallelJobs};
    const threads = Math.max(1, Math.floor(${count} / lanes));
    const ctxs = [];
    for (let i = 0; i < ${contexts}; i++) ctxs.push(await WhisperContext.create({ filePath: model, useGpu: false, parallelJobs: ${parallelJobs} }));
    const pcm = toArrayBuffer(longSpeechPcm(60));
    const start = now();
    const files = Array.from({ length: 8 }, (_, i) => i);
    const queues = ctxs.map(() => []);
    files.forEach((f) => queues[f % ${contexts}].push(f));
    await Promise.all(ctxs.map((ctx, c) => Promise.all(queues[c].map(() => ctx.transcribeData(pcm, { maxThreads: threads }).promise))));
    const minutes = (now() - start) / 60000;
    return { filesPerMinute: +(8 / minutes).toFixed(1), peakMb: peakMb(), threads };`;
  for (const [contexts, parallelJobs] of [[1, 1], [1, 2], [1, 3], [2, 1], [3, 1]]) {
    console.log(`${contexts} context(s), parallelJobs ${parallelJobs}:`, child(run(contexts, parallelJobs)));
  }
}
