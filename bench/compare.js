'use strict';
// The module against whisper.cpp's own tools, whisper-cli and
// whisper-vad-speech-segments, built from the same whisper.cpp sources with
// the module's ggml settings (static, Release, GGML_NATIVE as ggml defaults
// it, ggml's own thread pool instead of OpenMP) on the CPU.
//
//   npm run bench:compare -- [--pairs N] [--cpus LIST] [--threads N] [--detect-threads LIST]
//                            [--detect-seconds S] [--detection-only] [--addon PATH] [--quick]
//
// First run: configures and builds the tools into build/compare/tools and
// writes build/compare/ggml-base.en-random.bin (a model of base.en's size
// with random weights, see bench/whisper_tools.js); later runs reuse both.
// Each figure comes from N interleaved pairs (default 7: module, tool,
// module, tool, ...), all pinned with taskset to LIST (default: the first six
// processors this process may run on). Transcription uses --threads
// (default 4); detection runs once per count in --detect-threads (default
// 1,4) on --detect-seconds of speech (default 66: jfk.wav six times). Prints
// one table of medians with their ranges. --quick: 3 pairs, for trying the
// script out.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const OUT = path.join(ROOT, 'build', 'compare');
const SHARED = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const TEST_MODEL = path.join(SHARED, 'models', 'ggml-test-words.en.bin');
const VAD_MODEL = path.join(SHARED, 'models', 'ggml-silero-v6.2.0.bin');
const JFK = path.join(SHARED, 'audio', 'jfk.wav');
const GNU_TIME = '/usr/bin/time';

function parseArgs(argv) {
  const opts = {
    pairs: 7, cpus: null, threads: 4, detectThreads: [1, 4], detectSeconds: 66,
    addon: process.env.WHISPER_NAPI_ADDON || path.join(ROOT, 'build', 'Release', 'index.node'),
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--pairs') opts.pairs = Number(argv[++i]);
    else if (a === '--cpus') opts.cpus = argv[++i];
    else if (a === '--threads') opts.threads = Number(argv[++i]);
    else if (a === '--detect-threads') opts.detectThreads = argv[++i].split(',').map(Number);
    else if (a === '--detect-seconds') opts.detectSeconds = Number(argv[++i]);
    else if (a === '--addon') opts.addon = path.resolve(argv[++i]);
    else if (a === '--quick') opts.pairs = 3;
    else if (a === '--detection-only') opts.detectionOnly = true;
    else throw new Error(`unknown argument ${a}`);
  }
  return opts;
}

// ---------------------------------------------------------------- the tools

// whisper-cli and the other tools, the random base.en-size model and the
// speech files: bench/whisper_tools.js.
const { buildTools, makeBaseSizeModel, writeSpeechWav } = require('./whisper_tools');

// ---------------------------------------------------------------- the runs

// The module's side, in a child process: timed from inside, printed as JSON.
// Detection also reports whisper.cpp's own "vad time" (the network over the
// windows), read from the library's log, the span whisper-vad-speech-segments
// prints.
const MODULE_CHILD = `
const t = () => Number(process.hrtime.bigint()) / 1e6;
const job = JSON.parse(process.env.JOB);
const addon = require(job.addon);
(async () => {
  if (job.kind === 'transcribe') {
    const t0 = t();
    const ctx = new addon.WhisperContext({ filePath: job.model, useGpu: false });
    const t1 = t();
    const r = await ctx.transcribeFile(job.audio, { language: 'en', maxThreads: job.threads, temperatureInc: 0 }).promise;
    const t2 = t();
    console.log(JSON.stringify({ loadMs: t1 - t0, totalMs: t2 - t0, out: r.segments.map((s) => s.text.trim()).join('|') }));
  } else {
    let vadMs = null;
    addon.WhisperVadContext.toggleNativeLog(true, (level, text) => {
      const m = /vad time = ([\\d.]+) ms/.exec(text);
      if (m) vadMs = Number(m[1]);
    }, { quiet: true });
    const ctx = new addon.WhisperVadContext({ filePath: job.model, useGpu: false, nThreads: job.threads });
    const r = await ctx.detectSpeechFile(job.audio);
    for (let i = 0; vadMs === null && i < 100; i++) await new Promise((resolve) => setTimeout(resolve, 10));
    addon.WhisperVadContext.toggleNativeLog(false);
    console.log(JSON.stringify({ vadMs, out: r.map((s) => s.t0 + '-' + s.t1).join('|') }));
  }
})();`;

function timed(pin, cmd, args, env) {
  const rss = path.join(OUT, '.rss');
  const start = process.hrtime.bigint();
  const r = spawnSync('taskset', ['-c', pin, GNU_TIME, '-f', '%M', '-o', rss, cmd, ...args],
    { encoding: 'utf8', env: { ...process.env, ...env }, maxBuffer: 64 << 20 });
  const wallMs = Number(process.hrtime.bigint() - start) / 1e6;
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed (${r.status}): ${(r.stderr || '').slice(-800)}`);
  return { wallMs, rssMb: Number(fs.readFileSync(rss, 'utf8').trim().split('\n').pop()) / 1024, stdout: r.stdout, stderr: r.stderr };
}

function runModule(pin, job) {
  const r = timed(pin, process.execPath, ['-e', MODULE_CHILD], { JOB: JSON.stringify(job) });
  return { ...JSON.parse(r.stdout.trim().split('\n').pop()), wallMs: r.wallMs, rssMb: r.rssMb };
}

const msOf = (text, re) => {
  const m = text.match(re);
  if (!m) throw new Error(`no ${re} in the tool's output`);
  return Number(m[1]);
};

function runCli(pin, tools, job) {
  const r = timed(pin, tools.cli, ['-m', job.model, '-f', job.audio, '-l', 'en', '-t', String(job.threads),
    '-bs', '1', '-bo', '5', '-nfa', '-nf']);
  const out = [...r.stdout.matchAll(/^\[[^\]]*\]\s+(.*)$/gm)].map((m) => m[1].trim()).join('|');
  return { totalMs: msOf(r.stderr, /total time =\s*([\d.]+) ms/), out, wallMs: r.wallMs, rssMb: r.rssMb };
}

function runLoadAnchor(pin, tools, job) {
  const r = timed(pin, tools.load, [job.model]);
  return JSON.parse(r.stdout.trim());
}

// Node.js's own peak resident set: the process alone, with nothing loaded.
function nodeBaselineMb(pin, n) {
  return stats(Array.from({ length: n }, () => timed(pin, process.execPath, ['-e', '']).rssMb)).median;
}

function runVadTool(pin, tools, job) {
  const r = timed(pin, tools.vad, ['-vm', job.model, '-f', job.audio, '-t', String(job.threads)]);
  const out = [...r.stdout.matchAll(/start = ([\d.]+), end = ([\d.]+)/g)]
    .map((m) => `${Number(m[1])}-${Number(m[2])}`).join('|');
  return { vadMs: msOf(r.stderr, /vad time = ([\d.]+) ms/), out, wallMs: r.wallMs, rssMb: r.rssMb };
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { median: v[v.length >> 1], min: v[0], max: v[v.length - 1] };
}

// Interleaved pairs of (module, tool), with a third run per pair when
// `anchorRun` is given; the transcripts or ranges must agree.
function pairs(n, moduleRun, toolRun, what, anchorRun) {
  const mod = [];
  const tool = [];
  const anchor = [];
  for (let i = 0; i < n; i++) {
    mod.push(moduleRun());
    tool.push(toolRun());
    if (anchorRun) anchor.push(anchorRun());
    process.stderr.write('.');
  }
  const odd = [...mod, ...tool].find((r) => r.out !== tool[0].out);
  if (odd) throw new Error(`${what}: the runs disagree:\n  ${odd.out}\n  ${tool[0].out}`);
  return { mod, tool, anchor };
}

function usableCpus() {
  const r = spawnSync('taskset', ['-cp', String(process.pid)], { encoding: 'utf8' });
  return r.stdout.trim().split(': ').pop().split(',').flatMap((range) => {
    const [from, to = from] = range.split('-').map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  });
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(GNU_TIME)) throw new Error(`needs ${GNU_TIME} (GNU time)`);
  if (!fs.existsSync(opts.addon)) throw new Error(`no module at ${opts.addon}: npm run build first`);
  fs.mkdirSync(OUT, { recursive: true });
  const tools = buildTools();
  const baseModel = path.join(OUT, 'ggml-base.en-random.bin');
  if (!fs.existsSync(baseModel)) {
    console.error('bench:compare: writing the base.en-size model ...');
    makeBaseSizeModel(baseModel);
  }
  // Detection on jfk.wav's speech over and over; transcription on one 30 s
  // window each: words the test model knows, and speech for the base.en-size
  // model's encoder.
  const audio = path.join(OUT, 'speech.wav');
  writeSpeechWav(audio, opts.detectSeconds);
  const words = path.join(ROOT, 'tests', 'fixtures', 'speech', 'hello_world.wav');
  const pin = opts.cpus || usableCpus().slice(0, 6).join(',');
  const n = opts.pairs;

  const rows = [];
  const fmt = (s, unit = 'ms', digits = 0) =>
    `${s.median.toFixed(digits)} ${unit} (${s.min.toFixed(digits)}-${s.max.toFixed(digits)})`;
  const fmtRatio = (s) => `${s.median.toFixed(2)}x (${s.min.toFixed(2)}-${s.max.toFixed(2)})`;
  const show = (cells) => {
    rows.push(cells);
    process.stderr.write(`\n${cells.join(' | ')}\n`);
  };
  // One row: the module's runs against the other side's, each pair's ratio.
  const addRow = (what, mod, other, key, otherKey = key, unit = 'ms', digits = 0, label = '') => show([what,
    fmt(stats(mod.map((r) => r[key])), unit, digits),
    fmt(stats(other.map((r) => r[otherKey])), unit, digits) + label,
    fmtRatio(stats(mod.map((r, i) => r[key] / other[i][otherKey])))]);

  const baseline = nodeBaselineMb(pin, n);
  const transcriptions = opts.detectionOnly ? [] : [['test model', TEST_MODEL, words], ['base.en-size', baseModel, JFK]];
  for (const [label, model, file] of transcriptions) {
    const job = { kind: 'transcribe', addon: opts.addon, model, audio: file, threads: opts.threads };
    const p = pairs(n, () => runModule(pin, job), () => runCli(pin, tools, job), `transcription, ${label}`,
      () => runLoadAnchor(pin, tools, job));
    addRow(`${label}: model load`, p.mod, p.anchor, 'loadMs', 'loadMs', 'ms', 0, ' [init]');
    addRow(`${label}: load and transcription in the process`, p.mod, p.tool, 'totalMs', 'totalMs', 'ms', 0, ' [total]');
    addRow(`${label}: whole process`, p.mod, p.tool, 'wallMs');
    addRow(`${label}: peak RSS`, p.mod, p.tool, 'rssMb', 'rssMb', 'MB');
    // What the module may hold beyond the tool: Node.js itself and one copy of the samples as floats.
    const samplesMb = (fs.statSync(file).size - 44) / 2 * 4 / 2 ** 20;
    const budget = p.tool.map((r) => ({ rssMb: r.rssMb + baseline + samplesMb }));
    addRow(`${label}: peak RSS against the tool's + Node.js's ${baseline.toFixed(0)} MB + the samples`, p.mod, budget,
      'rssMb', 'rssMb', 'MB');
  }
  for (const threads of opts.detectThreads) {
    const job = { kind: 'detect', addon: opts.addon, model: VAD_MODEL, audio, threads };
    const p = pairs(n, () => runModule(pin, job), () => runVadTool(pin, tools, job), `detection, ${threads} threads`);
    const what = `detection, ${threads} thread${threads > 1 ? 's' : ''}`;
    addRow(`${what}: the network over the windows`, p.mod, p.tool, 'vadMs', 'vadMs', 'ms', 0, ' [vad time]');
    addRow(`${what}: whole process`, p.mod, p.tool, 'wallMs');
  }
  process.stderr.write('\n');
  const header = ['', 'module', 'whisper.cpp tool', 'module / tool'];
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const line = (cells) => `| ${cells.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`;
  console.log(`${n} interleaved pairs, pinned to processors ${pin}; median (min-max), ratio taken pair by pair.`);
  console.log('Audio: test model tests/fixtures/speech/hello_world.wav (" hello world"); base.en-size jfk.wav ' +
    `(11 s, one window: " hello"); detection ${opts.detectSeconds} s of jfk.wav over and over.`);
  console.log(`Transcription: module { language: 'en', maxThreads: ${opts.threads}, temperatureInc: 0 }, useGpu false ` +
    `vs whisper-cli -l en -t ${opts.threads} -bs 1 -bo 5 -nfa -nf (greedy, best of 5, no flash attention, no fallback).`);
  console.log(`Detection: module nThreads N, default options vs whisper-vad-speech-segments -t N (one pass each).`);
  console.log('Model load: the constructor against [init], whisper_init_from_file_with_params as whisper-cli calls it ' +
    '(bench/compare_load.cpp: the weights and the decoding state). Load and transcription: the constructor and ' +
    "transcribeFile against whisper-cli's [total] time. Detection: whisper.cpp's own [vad time] on both sides.");
  console.log(`Tools built CPU only (GGML_VULKAN=OFF); the module: ${path.relative(ROOT, opts.addon)}.`);
  console.log(line(header));
  console.log(line(widths.map((w) => '-'.repeat(w))));
  for (const r of rows) console.log(line(r));
}

main();
