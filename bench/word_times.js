'use strict';
// Word times against the truth: each word of the test model's vocabulary
// spoken alone by espeak-ng, joined with measured gaps of silence, so that
// every word's true start and end are known. Reports the median and 90th
// percentile error of the words' starts and ends (tokens: true), with and
// without DTW token times (dtw: { topMost: 3 }, the test model's text layers).
//
//   node bench/word_times.js [--files N] [--threads N]
//
// Needs espeak-ng and sox. Writes its audio to build/bench-words/.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const OUT = path.join(ROOT, 'build', 'bench-words');
const SHARED = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const MODEL = path.join(SHARED, 'models', 'ggml-test-words.en.bin');
const addon = require(process.env.WHISPER_NAPI_ADDON || path.join(ROOT, 'build', 'Release', 'index.node'));

const WORDS = ('zero one two three four five six seven eight nine hello world yes no stop go left right up down ' +
  'on off red green blue open close start end please').split(' ');
const RATE = 16000;

function parseArgs(argv) {
  const opts = { files: 20, threads: 4 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--files') opts.files = Number(argv[++i]);
    else if (argv[i] === '--threads') opts.threads = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return opts;
}

let seed = 2024;
const random = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32;

function pcmOf(file) {
  const bytes = fs.readFileSync(file);
  let p = 12;
  while (bytes.toString('latin1', p, p + 4) !== 'data') p += 8 + bytes.readUInt32LE(p + 4);
  const data = bytes.subarray(p + 8, p + 8 + bytes.readUInt32LE(p + 4));
  return new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
}

// One word spoken alone, at 16 kHz, cut to where it is louder than -40 dBFS.
function spokenWord(word) {
  const wav = path.join(OUT, `word-${word}.wav`);
  if (!fs.existsSync(wav)) {
    const raw = path.join(OUT, `word-${word}.raw.wav`);
    execFileSync('espeak-ng', ['-v', 'en-us', '-s', '160', '-w', raw, word]);
    execFileSync('sox', ['-R', raw, '-r', String(RATE), '-c', '1', '-b', '16', wav]);
    fs.rmSync(raw);
  }
  const pcm = pcmOf(wav);
  const loud = (i) => Math.abs(pcm[i]) > 328;
  let first = 0;
  while (first < pcm.length && !loud(first)) first++;
  let last = pcm.length - 1;
  while (last > first && !loud(last)) last--;
  return pcm.subarray(first, last + 1);
}

function wavOf(samples) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1'); header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1'); header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22); header.writeUInt32LE(RATE, 24); header.writeUInt32LE(RATE * 2, 28);
  header.writeUInt16LE(2, 32); header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1'); header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// 3 to 6 words, 0.2-0.5 s of silence before the first, gaps of 80-400 ms.
function makeFile(index) {
  const count = 3 + Math.floor(random() * 4);
  const words = Array.from({ length: count }, () => WORDS[Math.floor(random() * WORDS.length)]);
  const parts = [];
  const truth = [];
  let at = Math.round((0.2 + random() * 0.3) * RATE);
  parts.push(new Int16Array(at));
  for (const word of words) {
    const pcm = spokenWord(word);
    truth.push({ text: word, t0: at / RATE * 1000, t1: (at + pcm.length) / RATE * 1000 });
    parts.push(pcm);
    at += pcm.length;
    const gap = Math.round((0.08 + random() * 0.32) * RATE);
    parts.push(new Int16Array(gap));
    at += gap;
  }
  parts.push(new Int16Array(RATE / 2));
  const samples = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const p of parts) { samples.set(p, offset); offset += p.length; }
  const file = path.join(OUT, `words-${index}.wav`);
  fs.writeFileSync(file, wavOf(samples));
  return { file, truth };
}

const quantile = (values, q) => {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor(q * v.length))];
};

async function measure(files, contextOptions, threads) {
  const starts = [];
  const ends = [];
  let matched = 0;
  let total = 0;
  for (const { file, truth } of files) {
    const ctx = new addon.WhisperContext({ filePath: MODEL, useGpu: false, ...contextOptions });
    const result = await ctx.transcribeFile(file, { language: 'en', maxThreads: threads, tokens: true }).promise;
    await ctx.release();
    const words = result.segments.flatMap((s) => s.words).map((w) => ({ ...w, text: w.text.trim() }));
    total += truth.length;
    // Only files whose words all came out right are compared word by word.
    if (words.length !== truth.length || words.some((w, i) => w.text !== truth[i].text)) continue;
    matched += truth.length;
    words.forEach((w, i) => {
      starts.push(Math.abs(w.t0 - truth[i].t0));
      ends.push(Math.abs(w.t1 - truth[i].t1));
    });
  }
  return { matched, total, starts, ends };
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  fs.mkdirSync(OUT, { recursive: true });
  const files = Array.from({ length: opts.files }, (_, i) => makeFile(i));
  addon.WhisperContext.toggleNativeLog(true, () => {}, { quiet: true });
  const rows = [];
  for (const [label, contextOptions] of [['token timestamps', {}], ['dtw: { topMost: 3 }', { dtw: { topMost: 3 } }]]) {
    const m = await measure(files, contextOptions, opts.threads);
    const f = (v) => `${quantile(v, 0.5).toFixed(0)} ms / ${quantile(v, 0.9).toFixed(0)} ms`;
    rows.push(`| ${label} | ${m.matched} of ${m.total} | ${f(m.starts)} | ${f(m.ends)} |`);
  }
  addon.WhisperContext.toggleNativeLog(false);
  console.log(`${opts.files} files of 3-6 words each (espeak-ng en-us, 160 wpm), gaps of 80-400 ms; test model, greedy.`);
  console.log('| word times | words compared (all words of a file right) | start error, median / p90 | end error, median / p90 |');
  console.log('|---|---|---|---|');
  for (const r of rows) console.log(r);
}

main().catch((error) => { console.error(error); process.exit(1); });
