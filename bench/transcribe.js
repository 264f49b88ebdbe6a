'use strict';
// Transcription benchmark: the module against whisper-cli built from the same
// whisper.cpp tree, on the same espeak-ng speech, model, threads and decoding
// settings (greedy, best-of 5, no flash attention, CPU).
//
//   node bench/transcribe.js [--addon PATH] [--whisper-cli PATH] [--model PATH]
//                            [--threads N] [--runs N] [--minutes N]
//
// --minutes 0 measures the wall times only.
//
// Prints:
//   - wall time of a whole transcribeFile run (process start to exit, model
//     load and audio decoding included) next to whisper-cli's, and the ratio;
//   - latency from the library's new-segment hook to the JavaScript callback,
//     with the JavaScript thread idle (needs a module built with
//     -DWHISPER_NAPI_BENCH=ON, which stamps each event with its hook time);
//   - peak RSS of a long transcription minus that of a bare Node.js, against
//     whisper-cli's peak plus one copy of the samples.
// Needs espeak-ng, sox and GNU time (/usr/bin/time). The audio is generated
// in a temporary folder and removed at the end.
//
// whisper-cli as built for this comparison runs on the CPU only, so build the
// module the same way to compare like with like:
//   node scripts/build.js --build-dir build-bench -- -DWHISPER_NAPI_BENCH=ON -DWHISPER_NAPI_VULKAN=OFF
// (a Vulkan build also loads the Vulkan drivers when a model loads, which
// adds tens of MiB of RSS whether or not a device is used).

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const SAMPLE_RATE = 16000;
const WORDS = ('zero one two three four five six seven eight nine hello world yes no stop go left right up down ' +
  'on off red green blue open close start end please').split(' ');
const VOICES = ['en-us', 'en-us+m3', 'en-gb-x-rp+f2', 'en', 'en-029'];

function parseArgs(argv) {
  const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
  const opts = {
    addon: process.env.WHISPER_NAPI_ADDON || path.join(ROOT, 'build', 'Release', 'index.node'),
    whisperCli: path.join(ROOT, 'build-whisper-cli', 'bin', 'whisper-cli'),
    model: path.join(shared, 'models', 'ggml-test-words.en.bin'),
    threads: 4,
    runs: 3,
    minutes: 10,
  };
  const names = { '--addon': 'addon', '--whisper-cli': 'whisperCli', '--model': 'model', '--threads': 'threads',
    '--runs': 'runs', '--minutes': 'minutes' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = names[argv[i]];
    if (!key) throw new Error(`unknown argument ${argv[i]}`);
    opts[key] = typeof opts[key] === 'number' ? Number(argv[i + 1]) : path.resolve(argv[i + 1]);
  }
  return opts;
}

// A deterministic sequence of numbers in [0, 1).
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// About `seconds` of speech: short utterances of the model's words in several
// voices, with 0.3 to 0.9 s of silence after each.
function makeSpeech(dir, seconds) {
  const next = random(12345);
  const parts = [];
  let total = 0;
  for (let i = 0; total < seconds; i++) {
    const words = Array.from({ length: 2 + Math.floor(next() * 5) }, () => WORDS[Math.floor(next() * WORDS.length)]);
    const raw = path.join(dir, `u${i}.raw.wav`);
    const wav = path.join(dir, `u${i}.wav`);
    execFileSync('espeak-ng', ['-v', VOICES[i % VOICES.length], '-s', '160', '-w', raw, words.join(' ')]);
    execFileSync('sox', ['-R', raw, '-r', String(SAMPLE_RATE), '-c', '1', '-b', '16', wav,
      'pad', '0', (0.3 + 0.6 * next()).toFixed(2)]);
    total += Number(execFileSync('soxi', ['-D', wav]).toString());
    parts.push(wav);
  }
  const out = path.join(dir, 'speech.wav');
  execFileSync('sox', ['-R', ...parts, out]);
  return out;
}

function repeat(dir, file, times) {
  const out = path.join(dir, `speech-x${times}.wav`);
  execFileSync('sox', ['-R', ...Array(times).fill(file), out]);
  return out;
}

function seconds(file) {
  return Number(execFileSync('soxi', ['-D', file]).toString());
}

// Runs a command under GNU time: wall seconds and peak RSS in KiB.
function timed(cmd, args, env = process.env) {
  const start = process.hrtime.bigint();
  const r = spawnSync('/usr/bin/time', ['-f', 'maxrss=%M', cmd, ...args],
    { encoding: 'utf8', env, maxBuffer: 64 * 1024 * 1024 });
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`${cmd} failed:\n${r.stderr.slice(-3000)}`);
  const maxrss = Number(/maxrss=(\d+)/.exec(r.stderr)[1]);
  return { wall, maxrss, stdout: r.stdout };
}

// With print, whisper-cli writes its segments to standard output; the text
// comes back as `transcript`.
function runCli(opts, file, { print = false } = {}) {
  const r = timed(opts.whisperCli, ['-m', opts.model, '-f', file, '-l', 'en', '-t', String(opts.threads),
    '-bs', '1', '-bo', '5', '-nfa', '-ng', ...(print ? [] : ['-np'])]);
  const lines = r.stdout.split('\n').map((line) => /^\[[^\]]*\]  (.*)$/.exec(line)).filter(Boolean);
  return { ...r, transcript: lines.map((m) => m[1]).join('') };
}

// One transcribeFile in a fresh Node.js; reports its own figures as JSON.
function runModule(opts, file, { events = false } = {}) {
  const script = `
    const { WhisperContext } = require(${JSON.stringify(opts.addon)});
    const ctx = new WhisperContext({ filePath: ${JSON.stringify(opts.model)}, useGpu: false });
    const latencies = [];
    const options = { maxThreads: ${opts.threads} };
    if (${events}) {
      options.onNewSegments = (event) => {
        const now = process.hrtime.bigint();
        if (event.hookTimeNs !== undefined) latencies.push(Number(now - BigInt(event.hookTimeNs)) / 1e6);
      };
    }
    const start = process.hrtime.bigint();
    ctx.transcribeFile(${JSON.stringify(file)}, options).promise.then((result) => {
      const transcribeMs = Number(process.hrtime.bigint() - start) / 1e6;
      process.stdout.write(JSON.stringify({ transcribeMs, latencies, transcript: result.result }));
      return ctx.release();
    });
  `;
  const r = timed(process.execPath, ['-e', script]);
  return { ...r, ...JSON.parse(r.stdout) };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function wallTimes(opts, file) {
  const cli = [];
  const mod = [];
  const inProcess = [];
  // Also warms the file cache. The same settings give the same transcript.
  const same = runCli(opts, file, { print: true }).transcript === runModule(opts, file).transcript;
  for (let i = 0; i < opts.runs; i++) {
    cli.push(runCli(opts, file).wall);
    const m = runModule(opts, file);
    mod.push(m.wall);
    inProcess.push(m.transcribeMs / 1000);
  }
  const list = (times) => times.map((t) => t.toFixed(3)).join(', ');
  const pairRatios = mod.map((t, i) => t / cli[i]);
  console.log(`wall time, ${seconds(file).toFixed(1)} s of speech, ${opts.threads} threads, ${opts.runs} runs ` +
    'each, alternating (median / minimum):');
  console.log(`  whisper-cli           ${median(cli).toFixed(3)} / ${Math.min(...cli).toFixed(3)} s   (${list(cli)})`);
  console.log(`  module (node process) ${median(mod).toFixed(3)} / ${Math.min(...mod).toFixed(3)} s   (${list(mod)})`);
  console.log(`  module transcribeFile ${median(inProcess).toFixed(3)} / ${Math.min(...inProcess).toFixed(3)} s   ` +
    '(call to settlement, model already loaded)');
  console.log(`  same transcript       ${same ? 'yes' : 'no'}`);
  console.log(`  ratio module/cli      ${median(pairRatios).toFixed(3)} (median of the pairs), ` +
    `${(Math.min(...mod) / Math.min(...cli)).toFixed(3)} (of the minimums)`);
}

function eventLatency(opts, file) {
  const { latencies } = runModule(opts, file, { events: true });
  if (latencies.length === 0) {
    console.log('event latency: no hook times in the events (build the module with -DWHISPER_NAPI_BENCH=ON)');
    return;
  }
  console.log(`event latency, hook to onNewSegments, ${latencies.length} events of ${(seconds(file) / 60).toFixed(1)} min ` +
    'of speech, JavaScript thread idle:');
  console.log(`  median ${median(latencies).toFixed(3)} ms   p99 ${percentile(latencies, 99).toFixed(3)} ms   ` +
    `max ${Math.max(...latencies).toFixed(3)} ms`);
}

function peakMemory(opts, file) {
  const mib = (kib) => (kib / 1024).toFixed(1);
  const samplesKiB = (seconds(file) * SAMPLE_RATE * 4) / 1024;
  const baseline = timed(process.execPath, ['-e', '0']).maxrss;
  const cli = runCli(opts, file);
  const mod = runModule(opts, file);
  const moduleOwn = mod.maxrss - baseline;
  console.log(`peak RSS, ${(seconds(file) / 60).toFixed(1)} min of speech:`);
  console.log(`  whisper-cli                 ${mib(cli.maxrss)} MiB   (${cli.wall.toFixed(1)} s)`);
  console.log(`  module                      ${mib(mod.maxrss)} MiB   (${mod.wall.toFixed(1)} s)`);
  console.log(`  bare Node.js                ${mib(baseline)} MiB`);
  console.log(`  module minus Node.js        ${mib(moduleOwn)} MiB`);
  console.log(`  whisper-cli + one copy      ${mib(cli.maxrss + samplesKiB)} MiB   (samples ${mib(samplesKiB)} MiB)`);
  console.log(`  within budget               ${moduleOwn <= cli.maxrss + samplesKiB ? 'yes' : 'no'}`);
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  for (const file of [opts.addon, opts.whisperCli, opts.model]) {
    if (!fs.existsSync(file)) throw new Error(`missing ${file}`);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-bench-'));
  try {
    const minute = makeSpeech(dir, 62);
    wallTimes(opts, minute);
    if (opts.minutes > 0) {
      const long = repeat(dir, minute, Math.max(1, Math.round(opts.minutes * 60 / seconds(minute))));
      eventLatency(opts, long);
      peakMemory(opts, long);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main();
