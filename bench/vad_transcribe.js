'use strict';
// Speech-only transcription benchmark: a recording that is half silence
// (the speech fixtures, each followed by as much silence as it lasts, one
// utterance per 30 s window at most), transcribed with and without the "vad"
// option on one context, runs alternating.
//
//   node bench/vad_transcribe.js [--threads N] [--runs N] [--repeats N]
//
// Prints the wall time of each variant (median / minimum), the transcripts
// and how many of the spoken words each gets right, and the time of the
// detection alone with the detection class at 1 thread (as a speech-only
// transcription runs it) and at 4 (as whisper.cpp's own VAD inside
// whisper_full would).
// Models from WHISPER_NAPI_SHARED (default ../shared beside the repository).

const path = require('path');
const { parseArgs } = require('util');

const ROOT = path.resolve(__dirname, '..');
const { WhisperContext, WhisperVadContext } = require(ROOT);
const { speech, readPcm16, silence, toArrayBuffer } = require(path.join(ROOT, 'tests', 'js', 'speech.js'));

const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const models = {
  words: path.join(shared, 'models', 'ggml-test-words.en.bin'),
  vad: path.join(shared, 'models', 'ggml-silero-v6.2.0.bin'),
};

const { values } = parseArgs({
  options: { threads: { type: 'string' }, runs: { type: 'string' }, repeats: { type: 'string' } },
});
const threads = Number(values.threads || 4);
const runs = Number(values.runs || 3);
const repeats = Number(values.repeats || 3);

function recording() {
  const fixtures = [speech.oneTwoThree, speech.helloWorld, speech.redGreenBlue, speech.stopGoLeftRight];
  const parts = [];
  const words = [];
  for (let r = 0; r < repeats; r++) {
    for (const f of fixtures) {
      const pcm = readPcm16(f.file);
      parts.push(pcm, Buffer.alloc(pcm.length));
      words.push(...f.text.trim().split(' '));
    }
  }
  return { pcm: toArrayBuffer(...parts, silence(0.5)), words };
}

// Words of `expected` found in order in `text` (a longest common subsequence).
function wordsRight(expected, text) {
  const got = text.trim().split(/\s+/).filter(Boolean);
  const row = new Array(got.length + 1).fill(0);
  for (const word of expected) {
    let diagonal = 0;
    for (let j = 1; j <= got.length; j++) {
      const up = row[j];
      row[j] = word === got[j - 1] ? diagonal + 1 : Math.max(row[j], row[j - 1]);
      diagonal = up;
    }
  }
  return row[got.length];
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function main() {
  WhisperContext.toggleNativeLog(true, () => {}, { quiet: true });
  const { pcm, words } = recording();
  const seconds = pcm.byteLength / 2 / 16000;
  console.log(`recording: ${seconds.toFixed(1)} s, about half of it silence, ${words.length} words; ${threads} threads, ${runs} runs each`);
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  const variants = {
    'without vad': { maxThreads: threads, temperatureInc: 0 },
    'with vad': { maxThreads: threads, temperatureInc: 0, vad: { modelPath: models.vad } },
  };
  const times = Object.fromEntries(Object.keys(variants).map((k) => [k, []]));
  const texts = {};
  for (let run = 0; run < runs; run++) {
    for (const [name, options] of Object.entries(variants)) {
      const started = process.hrtime.bigint();
      const result = await ctx.transcribeData(pcm, options).promise;
      times[name].push(Number(process.hrtime.bigint() - started) / 1e9);
      texts[name] = result.result;
    }
  }
  for (const name of Object.keys(variants)) {
    console.log(`  ${name.padEnd(12)} ${median(times[name]).toFixed(3)} / ${Math.min(...times[name]).toFixed(3)} s` +
      `   words right ${wordsRight(words, texts[name])}/${words.length}`);
    console.log(`    "${texts[name].trim()}"`);
  }
  await ctx.release();

  console.log('detection alone (WhisperVadContext), median / minimum:');
  for (const nThreads of [1, 4]) {
    const vad = new WhisperVadContext({ filePath: models.vad, nThreads });
    const t = [];
    for (let run = 0; run < runs; run++) {
      const started = process.hrtime.bigint();
      await vad.detectSpeechData(pcm);
      t.push(Number(process.hrtime.bigint() - started) / 1e9);
    }
    console.log(`  ${String(nThreads).padStart(2)} thread(s)  ${median(t).toFixed(3)} / ${Math.min(...t).toFixed(3)} s`);
    await vad.release();
  }
  WhisperContext.toggleNativeLog(false);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
