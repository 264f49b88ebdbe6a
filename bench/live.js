'use strict';
// Live transcription against the truth and against a whole-file
// transcription. Fixtures are made here from the test model's words, each
// spoken alone by espeak-ng, trimmed, and joined with known pauses, so every
// word's start and end in the audio is known. A paced feeder writes 20 ms
// chunks at real-time speed and notes when each word is first seen in the
// partial text and when it is committed.
//
//   node bench/live.js [--threads 4] [--fixtures 10] [--minutes 0] [--step-ms 1000]
//
// --minutes N adds an N-minute stream (fixtures one after the other), fed as
// fast as the transcription takes it, to compare the cost of its first and
// last minute. Needs espeak-ng and sox on PATH.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { WhisperContext } = require('..');

const ROOT = path.resolve(__dirname, '..');
const SHARED = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const MODEL = path.join(SHARED, 'models', 'ggml-test-words.en.bin');
const RATE = 16000;
const VOCABULARY = ('zero one two three four five six seven eight nine hello world yes no stop go left right up down ' +
  'on off red green blue open close start end please').split(' ');
const VOICES = ['en-us', 'en-us+m3', 'en-gb-x-rp+f2', 'en'];

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const opts = { threads: option('threads', 4), fixtures: option('fixtures', 10), minutes: option('minutes', 0),
  stepMs: option('step-ms', 1000) };

// A deterministic sequence, so every run measures the same audio.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-live-'));
const spoken = new Map();

// One word alone, 16 kHz mono 16-bit, its leading and trailing silence cut.
function wordPcm(word, voice) {
  const key = `${word}/${voice}`;
  if (spoken.has(key)) return spoken.get(key);
  const raw = path.join(work, 'raw.wav');
  const out = path.join(work, 'word.raw');
  const run = (cmd, args) => {
    const r = spawnSync(cmd, args, { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr || r.error}`);
  };
  run('espeak-ng', ['-v', voice, '-s', '160', '-w', raw, word]);
  run('sox', [raw, '-R', '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', out,
    'silence', '1', '0.01', '0.5%', 'reverse', 'silence', '1', '0.01', '0.5%', 'reverse']);
  const pcm = fs.readFileSync(out);
  spoken.set(key, pcm);
  return pcm;
}

// Utterances of 2-6 words, 120 ms between words, `pause` s between utterances.
function makeFixture(rand, utterances, pause) {
  const voice = VOICES[Math.floor(rand() * VOICES.length)];
  const parts = [Buffer.alloc(2 * Math.round(0.2 * RATE))];
  const words = [];
  let at = 0.2;
  for (let u = 0; u < utterances; u++) {
    const n = 2 + Math.floor(rand() * 5);
    for (let w = 0; w < n; w++) {
      const word = VOCABULARY[Math.floor(rand() * VOCABULARY.length)];
      const pcm = wordPcm(word, voice);
      const seconds = pcm.length / 2 / RATE;
      words.push({ text: word, start: at * 1000, end: (at + seconds) * 1000 });
      parts.push(pcm, Buffer.alloc(2 * Math.round(0.12 * RATE)));
      at += seconds + 0.12;
    }
    parts.push(Buffer.alloc(2 * Math.round(pause * RATE)));
    at += pause;
  }
  return { pcm: Buffer.concat(parts), words };
}

const tokensOf = (text) => text.toLowerCase().replace(/[^a-z' ]/g, ' ').split(/\s+/).filter(Boolean);

// Word error rate of `hyp` against `ref`, both word lists.
function wer(ref, hyp) {
  const d = Array.from({ length: ref.length + 1 }, (_, i) => [i, ...new Array(hyp.length).fill(0)]);
  for (let j = 1; j <= hyp.length; j++) d[0][j] = j;
  for (let i = 1; i <= ref.length; i++) {
    for (let j = 1; j <= hyp.length; j++) {
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (ref[i - 1] === hyp[j - 1] ? 0 : 1));
    }
  }
  return { errors: d[ref.length][hyp.length], words: ref.length };
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const toArrayBuffer = (buf) => buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length);

// Feeds the fixture at real-time speed; returns when each true word was
// first seen in partial text and in a committed segment (ms after its end),
// and the committed transcript.
async function feedPaced(ctx, fixture) {
  const live = ctx.createLiveTranscription({ maxThreads: opts.threads, stepMs: opts.stepMs });
  const started = performance.now();
  const now = () => performance.now() - started;
  const seen = [];
  const partialAt = new Map();
  const committedAt = new Map();
  // The n-th committed or partial word is taken to be the n-th true word.
  let committedWords = 0;
  live.on('segment', (segment) => {
    for (const w of tokensOf(segment.text)) {
      if (!committedAt.has(committedWords)) committedAt.set(committedWords, now());
      committedWords += 1;
    }
    seen.push(segment);
  });
  live.on('partial', (event) => {
    const n = committedWords + tokensOf(event.text).length;
    for (let i = 0; i < n; i++) if (!partialAt.has(i)) partialAt.set(i, now());
  });
  const chunk = 320 * 2;
  const cpu0 = process.cpuUsage();
  for (let at = 0; at < fixture.pcm.length; at += chunk) {
    live.write(fixture.pcm.subarray(at, at + chunk));
    const wait = ((at + chunk) / 2 / RATE) * 1000 - now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  }
  const result = await live.end();
  const cpu = process.cpuUsage(cpu0);
  const commitLatency = [];
  const partialLatency = [];
  fixture.words.forEach((word, i) => {
    if (committedAt.has(i)) commitLatency.push(committedAt.get(i) - word.end);
    if (partialAt.has(i)) partialLatency.push(Math.min(partialAt.get(i), committedAt.get(i) ?? Infinity) - word.end);
  });
  const audioSeconds = fixture.pcm.length / 2 / RATE;
  return { result, commitLatency, partialLatency, cpuPerSecond: (cpu.user + cpu.system) / 1e6 / audioSeconds };
}

async function main() {
  const ctx = new WhisperContext({ filePath: MODEL, useGpu: false });
  const rand = random(20261221);
  const single = Array.from({ length: opts.fixtures }, () => makeFixture(rand, 1, 1.5));
  const multi = Array.from({ length: Math.max(2, Math.round(opts.fixtures / 2)) }, () => makeFixture(rand, 4, 1.2));

  const commits = [];
  const partials = [];
  const cpu = [];
  let sameWords = 0;
  const werLive = { errors: 0, words: 0 };
  const werWhole = { errors: 0, words: 0 };
  for (const [kind, set] of [['single', single], ['multi', multi]]) {
    for (const fixture of set) {
      const live = await feedPaced(ctx, fixture);
      const whole = await ctx.transcribeData(toArrayBuffer(fixture.pcm), { maxThreads: opts.threads }).promise;
      commits.push(...live.commitLatency);
      partials.push(...live.partialLatency);
      cpu.push(live.cpuPerSecond);
      const truth = fixture.words.map((w) => w.text);
      if (kind === 'single') {
        if (tokensOf(live.result.result).join(' ') === tokensOf(whole.result).join(' ')) sameWords += 1;
        else console.log(`  differs: truth "${truth.join(' ')}", live "${live.result.result.trim()}", transcribeData "${whole.result.trim()}"`);
      } else {
        for (const [acc, text] of [[werLive, live.result.result], [werWhole, whole.result]]) {
          const r = wer(truth, tokensOf(text));
          acc.errors += r.errors;
          acc.words += r.words;
        }
      }
    }
  }
  const ms = (v) => `${Math.round(v)} ms`;
  console.log(`live transcription, test model, ${opts.threads} threads, step ${opts.stepMs} ms, ` +
    `${single.length} single-utterance and ${multi.length} four-utterance fixtures at real-time speed`);
  console.log(`committed word latency (word end -> segment): median ${ms(percentile(commits, 50))}, ` +
    `p90 ${ms(percentile(commits, 90))} (${commits.length} words)`);
  console.log(`partial word latency (word end -> first shown): median ${ms(percentile(partials, 50))}, ` +
    `p90 ${ms(percentile(partials, 90))}`);
  console.log(`same words as transcribeData: ${sameWords}/${single.length} single-utterance fixtures`);
  console.log(`WER over the four-utterance fixtures: live ${(100 * werLive.errors / werLive.words).toFixed(1)} %, ` +
    `transcribeData ${(100 * werWhole.errors / werWhole.words).toFixed(1)} %`);
  console.log(`processor time per second of audio: median ${percentile(cpu, 50).toFixed(2)} s, ` +
    `max ${Math.max(...cpu).toFixed(2)} s`);

  if (opts.minutes > 0) await longStream(ctx, rand);
  await ctx.release();
  fs.rmSync(work, { recursive: true, force: true });
}

// An N-minute stream written as fast as the transcription takes it: the
// processor time of its first and its last minute of audio, and the lag.
async function longStream(ctx, rand) {
  const pieces = [];
  let length = 0;
  while (length < opts.minutes * 60 * RATE * 2) {
    const f = makeFixture(rand, 1, 1 + rand() * 2);
    pieces.push(f.pcm);
    length += f.pcm.length;
  }
  const pcm = Buffer.concat(pieces);
  const live = ctx.createLiveTranscription({ maxThreads: opts.threads, stepMs: opts.stepMs });
  const perMinute = [];
  let maxLag = 0;
  live.on('partial', (e) => { maxLag = Math.max(maxLag, e.lagMs); });
  let minuteStart = process.cpuUsage();
  let written = 0;
  for (let at = 0; at < pcm.length; at += 640) {
    if (!live.write(pcm.subarray(at, at + 640))) await new Promise((resolve) => live.once('drain', resolve));
    written += 640;
    if (written % (60 * RATE * 2) === 0) {
      const used = process.cpuUsage(minuteStart);
      perMinute.push((used.user + used.system) / 1e6 / 60);
      minuteStart = process.cpuUsage();
    }
  }
  const result = await live.end();
  const words = tokensOf(result.result).length;
  console.log(`${opts.minutes}-minute stream fed as fast as taken: processor time per audio second ` +
    `first minute ${perMinute[0].toFixed(2)} s, last ${perMinute[perMinute.length - 1].toFixed(2)} s; ` +
    `largest lag ${Math.round(maxLag)} ms; ${words} words committed`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
