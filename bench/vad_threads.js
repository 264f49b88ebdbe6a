'use strict';
// Speech detection with the default thread count against other counts:
//
//   taskset -c 13,14 node bench/vad_threads.js [--build-dir DIR] [--threads 2,4] [--runs R]
//
// Each run is a Node process of its own (started under the affinity of this
// one) that loads the VAD model and times detectSpeechFile on jfk.wav from
// inside; the counts take turns, R runs each (default 5). Prints the median,
// minimum and maximum detection time per count, and the thread count each
// context reported.
const path = require('path');
const { spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const addonPath = path.join(path.resolve(ROOT, option('--build-dir', 'build')), 'Release', 'index.node');
const counts = [null, ...option('--threads', '2').split(',').map(Number)];
const runs = Number(option('--runs', '5'));
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const model = path.join(shared, 'models', 'ggml-silero-v6.2.0.bin');
const audio = path.join(shared, 'audio', 'jfk.wav');

const CHILD = `
const { WhisperVadContext } = require(process.env.ADDON);
const options = JSON.parse(process.env.OPTIONS);
const vad = new WhisperVadContext({ filePath: process.env.MODEL, ...options });
const start = process.hrtime.bigint();
vad.detectSpeechFile(process.env.AUDIO).then(async () => {
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(JSON.stringify({ ms, nThreads: vad.getModelInfo().nThreads }));
  await vad.release();
});
`;

const times = new Map(counts.map((c) => [c, []]));
const reported = new Map();
for (let i = 0; i < runs; i++) {
  for (const count of counts) {
    const options = count === null ? {} : { nThreads: count };
    const r = spawnSync(process.execPath, ['-e', CHILD], {
      encoding: 'utf8',
      env: { ...process.env, ADDON: addonPath, MODEL: model, AUDIO: audio, OPTIONS: JSON.stringify(options) },
    });
    if (r.status !== 0) throw new Error(`detection failed: ${r.stderr.slice(-2000)}`);
    const { ms, nThreads } = JSON.parse(r.stdout);
    times.get(count).push(ms);
    reported.set(count, nThreads);
  }
}

const fmt = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(1)} s` : `${Math.round(ms)} ms`);
console.log('| nThreads | threads run | detection: median (min-max) |');
console.log('|---|---|---|');
for (const [count, list] of times) {
  const sorted = [...list].sort((a, b) => a - b);
  const median = sorted[sorted.length >> 1];
  console.log(`| ${count === null ? 'default' : count} | ${reported.get(count)} | ${fmt(median)} (${fmt(sorted[0])}-${fmt(sorted[sorted.length - 1])}) |`);
}
