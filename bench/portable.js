'use strict';
// Speed of the portable build (ggml's CPU backend chosen at run time) against
// a build tuned to this processor, with the same model and audio.
//
//   node bench/portable.js [--portable FILE] [--native FILE] [--pairs N] [--threads T]
//
// --portable: default build-packages/whisper-napi-linux-x64/index.node (the
// package of `npm run prebuilds`), --native: default build/Release/index.node.
// Each run is a Node.js process of its own that loads the module and times
// transcriptions of a spoken-word fixture after a warm-up (each one encodes a
// whole 30 s window, the bulk of the work); runs of the two builds
// alternate, so that a change in the machine's load touches both alike. The
// figure is the median of the per-pair ratios portable / native.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// The child: prints the median time of `repeats` transcriptions in ms.
async function child(addon, threads) {
  const { WhisperContext } = require(addon);
  const ctx = new WhisperContext({ filePath: path.join(shared, 'models', 'ggml-test-words.en.bin'), useGpu: false });
  const audio = path.join(ROOT, 'tests', 'fixtures', 'speech', 'stop_go_left_right.wav');
  const times = [];
  for (let i = 0; i < 4; i++) {
    const start = process.hrtime.bigint();
    await ctx.transcribeFile(audio, { language: 'en', maxThreads: threads }).promise;
    if (i > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  ctx.release();
  console.log(median(times));
}

function run(addon, threads) {
  const r = spawnSync(process.execPath, [__filename, '--child', addon, String(threads)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${addon}: ${r.stderr}`);
  return Number(r.stdout.trim());
}

function main() {
  const portable = path.resolve(option('--portable', path.join(ROOT, 'build-packages', 'whisper-napi-linux-x64', 'index.node')));
  const native = path.resolve(option('--native', path.join(ROOT, 'build', 'Release', 'index.node')));
  const pairs = Number(option('--pairs', '8'));
  const threads = Number(option('--threads', '4'));
  for (const file of [portable, native]) if (!fs.existsSync(file)) throw new Error(`${file} does not exist`);
  const ratios = [];
  const times = { portable: [], native: [] };
  for (let i = 0; i < pairs; i++) {
    // Alternate which build goes first within a pair as well.
    const order = i % 2 ? ['native', 'portable'] : ['portable', 'native'];
    const t = {};
    for (const which of order) t[which] = run(which === 'portable' ? portable : native, threads);
    times.portable.push(t.portable);
    times.native.push(t.native);
    ratios.push(t.portable / t.native);
  }
  console.log(`transcription of stop_go_left_right.wav, ${threads} threads, ${pairs} pairs of runs`);
  console.log(`portable ${portable}: median ${median(times.portable).toFixed(0)} ms`);
  console.log(`native   ${native}: median ${median(times.native).toFixed(0)} ms`);
  console.log(`portable / native: median ratio ${median(ratios).toFixed(3)} ` +
    `(range ${Math.min(...ratios).toFixed(3)} to ${Math.max(...ratios).toFixed(3)})`);
}

if (args[0] === '--child') {
  child(args[1], Number(args[2])).catch((err) => { console.error(err); process.exit(1); });
} else {
  main();
}
