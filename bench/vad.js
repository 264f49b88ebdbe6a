'use strict';
// Speech detection figures: WhisperVadContext against whisper.cpp's own
// whisper-vad-speech-segments, same model, same audio, same thread count.
//
//   node bench/vad.js [--build-dir DIR] [--tool PATH] [--threads N] [--rounds R] [--repeat K]
//
// The audio is jfk.wav repeated K times (default 55: 10 min 5 s), written to a
// temporary WAV file for the run. Each round runs, one after the other:
// - the tool as a process (load, decode, detect, print);
// - a Node process that requires the module, constructs a WhisperVadContext
//   and awaits detectSpeechFile (the same steps), timed from outside and,
//   for load and detection, from inside.
// Medians and minimums over the rounds. With the module built with
// `-- -DWHISPER_NAPI_BENCH=ON`, bench/vad/vad_passes_bench also times the
// detection alone in its one-pass form and in the two-pass form
// (whisper_vad_detect_speech, then whisper_vad_segments_from_samples).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const buildDir = path.resolve(ROOT, option('--build-dir', 'build'));
const tool = path.resolve(ROOT, option('--tool', 'build-whisper-tools/bin/whisper-vad-speech-segments'));
const threads = Number(option('--threads', '1'));
const rounds = Number(option('--rounds', '5'));
const repeat = Number(option('--repeat', '55'));
const addonPath = path.join(buildDir, 'Release', 'index.node');
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const model = path.join(shared, 'models', 'ggml-silero-v6.2.0.bin');
const jfk = path.join(shared, 'audio', 'jfk.wav');

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const elapsedMs = (start) => Number(process.hrtime.bigint() - start) / 1e6;

// A 16 kHz mono 16-bit WAV of jfk.wav's samples, `times` over.
function writeRepeatedWav(file, times) {
  const bytes = fs.readFileSync(jfk);
  let p = 12;
  while (bytes.toString('latin1', p, p + 4) !== 'data') p += 8 + bytes.readUInt32LE(p + 4);
  const data = bytes.subarray(p + 8, p + 8 + bytes.readUInt32LE(p + 4));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + data.length * times, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(data.length * times, 40);
  fs.writeFileSync(file, Buffer.concat([header, ...Array(times).fill(data)]));
  return (data.length / 2 / 16000) * times;
}

// Child side: the module's steps, timed from inside.
async function measureModule(wav) {
  const start = process.hrtime.bigint();
  const { WhisperVadContext } = require(addonPath);
  const required = elapsedMs(start);
  const ctx = new WhisperVadContext({ filePath: model, nThreads: threads });
  const loaded = elapsedMs(start);
  const ranges = await ctx.detectSpeechFile(wav);
  const done = elapsedMs(start);
  // A second load shows what the first paid once per process (ggml's backend registry).
  new WhisperVadContext({ filePath: model, nThreads: threads });
  const secondLoadMs = elapsedMs(start) - done;
  console.log(JSON.stringify({ requireMs: required, loadMs: loaded - required, detectMs: done - loaded, secondLoadMs,
    ranges: ranges.length }));
}

// Where GNU time exists, the child's CPU time (user + system) too: on a busy
// machine it varies far less than the wall time.
const gnuTime = fs.existsSync('/usr/bin/time') ? '/usr/bin/time' : null;

function timedRun(cmd, cmdArgs) {
  const [run, runArgs] = gnuTime ? [gnuTime, ['-f', '@@cpu %U %S', cmd, ...cmdArgs]] : [cmd, cmdArgs];
  const start = process.hrtime.bigint();
  const r = spawnSync(run, runArgs, { encoding: 'utf8', maxBuffer: 64 << 20 });
  const wallMs = elapsedMs(start);
  if (r.status !== 0) throw new Error(`${cmd} ${cmdArgs.join(' ')} failed (${r.status}): ${r.stderr.slice(-500)}`);
  const cpu = r.stderr.match(/@@cpu ([\d.]+) ([\d.]+)/);
  return { wallMs, cpuMs: cpu ? (Number(cpu[1]) + Number(cpu[2])) * 1000 : NaN, stdout: r.stdout };
}

function toolRanges(stdout) {
  const m = stdout.match(/Detected (\d+) speech segments/);
  return m ? Number(m[1]) : -1;
}

function passes(wav) {
  const bench = path.join(buildDir, 'bench', 'vad', 'vad_passes_bench');
  if (!fs.existsSync(bench)) return `no ${bench}: build with -- -DWHISPER_NAPI_BENCH=ON`;
  return JSON.parse(timedRun(bench, [model, wav, String(threads), String(Math.max(1, rounds >> 1))]).stdout);
}

function main() {
  if (!fs.existsSync(tool)) throw new Error(`no ${tool}: build whisper-vad-speech-segments (see --tool)`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vad-bench-'));
  try {
    const wav = path.join(dir, `jfk-x${repeat}.wav`);
    const audioSeconds = writeRepeatedWav(wav, repeat);
    const toolRuns = [];
    const moduleRuns = [];
    // Alternate the two sides so that a change in the machine's load hits both.
    for (let r = 0; r < rounds; r++) {
      const t = timedRun(tool, ['-vm', model, '-f', wav, '-t', String(threads), '-np']);
      toolRuns.push({ wallMs: t.wallMs, cpuMs: t.cpuMs, ranges: toolRanges(t.stdout) });
      const m = timedRun(process.execPath, [__filename, '--measure-module', wav, '--build-dir', buildDir, '--threads', String(threads)]);
      moduleRuns.push({ wallMs: m.wallMs, cpuMs: m.cpuMs, ...JSON.parse(m.stdout.trim().split('\n').pop()) });
    }
    for (const run of moduleRuns) run.moduleMs = run.loadMs + run.detectMs;
    const pick = (runs, key) => median(runs.map((x) => x[key]));
    const least = (runs, key) => Math.min(...runs.map((x) => x[key]));
    const figures = (runs, key) => ({ median: pick(runs, key), min: least(runs, key) });
    const ratios = (key, toolKey = 'wallMs') => ({
      median: pick(moduleRuns, key) / pick(toolRuns, toolKey),
      min: least(moduleRuns, key) / least(toolRuns, toolKey),
    });
    const report = {
      audioSeconds, threads, rounds,
      toolWallMs: figures(toolRuns, 'wallMs'),
      // Construction and detectSpeechFile, timed inside the Node process.
      moduleMs: figures(moduleRuns, 'moduleMs'),
      ratio: ratios('moduleMs'),
      // The whole Node process, Node's own start and require() included.
      moduleProcessWallMs: figures(moduleRuns, 'wallMs'),
      processRatio: ratios('wallMs'),
      // CPU time of the whole processes (GNU time, 10 ms resolution), Node's start included.
      toolCpuMs: figures(toolRuns, 'cpuMs'),
      moduleProcessCpuMs: figures(moduleRuns, 'cpuMs'),
      cpuRatio: ratios('cpuMs', 'cpuMs'),
      moduleInside: Object.fromEntries(['requireMs', 'loadMs', 'secondLoadMs', 'detectMs'].map((k) => [k, pick(moduleRuns, k)])),
      ranges: { tool: toolRuns[0].ranges, module: moduleRuns[0].ranges },
      detectionAlone: passes(wav),
    };
    console.log(JSON.stringify(report, null, 2));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

if (args[0] === '--measure-module') {
  measureModule(args[1]);
} else {
  main();
}
