'use strict';
// Event-loop lag: the worst delay of a 1 ms timer on the JavaScript thread
// - while transcribeFile() and detectSpeechFile() are requested on a
//   ten-minute MP3 of speech (until the job has decoded the file; the job is
//   then stopped, or left to finish for the detection), and
// - while the largest model at hand loads, through `new WhisperContext()`
//   and through `WhisperContext.create()`.
//
//   node bench/event_loop.js [--addon PATH] [--runs N] [--model PATH]
//
// Run it with --addon pointing at an older build to compare. Needs lame to
// make the MP3 (apt-get install lame); the audio is made in a temporary
// folder and removed at the end.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { performance } = require('perf_hooks');

const ROOT = path.resolve(__dirname, '..');
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}
const addonPath = path.resolve(option('--addon', path.join(ROOT, 'build', 'Release', 'index.node')));
const runs = Number(option('--runs', 5));
const largestModel = option('--model', fs.readdirSync(path.join(shared, 'models'))
  .filter((f) => f.endsWith('.bin') && !f.includes('silero'))
  .map((f) => path.join(shared, 'models', f))
  .sort((a, b) => fs.statSync(b).size - fs.statSync(a).size)[0]);
const VAD_MODEL = path.join(shared, 'models', 'ggml-silero-v6.2.0.bin');
const addon = require(addonPath);

// Runs `work` (which may return a promise) while a 1 ms interval timer
// measures how late it fires; the worst lateness in ms.
async function worstTimerDelay(work) {
  let worst = 0;
  let last = performance.now();
  const timer = setInterval(() => {
    const t = performance.now();
    worst = Math.max(worst, t - last - 1);
    last = t;
  }, 1);
  await new Promise((resolve) => setTimeout(resolve, 20));
  last = performance.now();
  await work();
  const t = performance.now();
  worst = Math.max(worst, t - last - 1);
  clearInterval(timer);
  return worst;
}

function makeMp3(folder) {
  const { longSpeechPcm, wavOf } = require(path.join(ROOT, 'tests', 'js', 'speech'));
  const wav = path.join(folder, 'speech.wav');
  const mp3 = path.join(folder, 'speech.mp3');
  fs.writeFileSync(wav, wavOf(longSpeechPcm(600)));
  execFileSync('lame', ['--quiet', '-b', '64', wav, mp3]);
  return mp3;
}

// Until the job's file has been decoded: the first progress event of a
// transcription comes after it (the job is then stopped); a detection is
// awaited to its end.
async function transcribeRequest(ctx, mp3) {
  await new Promise((resolve) => {
    const job = ctx.transcribeFile(mp3, { maxThreads: 2, onProgress: () => { job.stop(); resolve(); } });
    job.promise.catch(resolve);
  });
}

function summary(name, values) {
  const sorted = [...values].sort((a, b) => a - b);
  console.log(`${name.padEnd(40)} median ${sorted[Math.floor(sorted.length / 2)].toFixed(1).padStart(7)} ms` +
    `   worst ${sorted.at(-1).toFixed(1).padStart(7)} ms   (${values.map((v) => v.toFixed(1)).join(' ')})`);
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-lag-'));
  try {
    const mp3 = makeMp3(folder);
    console.log(`module ${addonPath}\nMP3 ${(fs.statSync(mp3).size / 1e6).toFixed(1)} MB, ten minutes; ` +
      `largest model ${path.basename(largestModel)} (${(fs.statSync(largestModel).size / 1e6).toFixed(1)} MB)`);
    const ctx = new addon.WhisperContext({ filePath: largestModel, useGpu: false });
    const vad = new addon.WhisperVadContext({ filePath: VAD_MODEL, useGpu: false, nThreads: 1 });
    const measures = {
      // The floor: what the machine's scheduling alone costs the timer.
      'idle loop, 3 s': () => new Promise((resolve) => setTimeout(resolve, 3000)),
      'transcribeFile(10 min MP3)': () => transcribeRequest(ctx, mp3),
      'detectSpeechFile(10 min MP3)': () => vad.detectSpeechFile(mp3),
      'new WhisperContext()': () => new addon.WhisperContext({ filePath: largestModel, useGpu: false }).release(),
    };
    if (typeof addon.WhisperContext.create === 'function') {
      measures['WhisperContext.create()'] = async () =>
        (await addon.WhisperContext.create({ filePath: largestModel, useGpu: false })).release();
    }
    for (const [name, work] of Object.entries(measures)) {
      const values = [];
      for (let run = 0; run < runs; run++) values.push(await worstTimerDelay(work));
      summary(name, values);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
