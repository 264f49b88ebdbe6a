'use strict';
// One scenario of napi_faults.test.js against the module whose host fails on
// demand; prints how it ended as JSON: {"outcome": "ok"},
// {"outcome": "error" | "uncaught", "name", "message", "code", "isError"}, or
// {"outcome": "unsettled", "uncaught"} when the scenario never finished.
const path = require('path');
const fs = require('fs');

let addon;
const shared = process.env.WHISPER_NAPI_SHARED;
const words = path.join(shared, 'models', 'ggml-test-words.en.bin');
const vadModel = path.join(shared, 'models', 'ggml-silero-v6.2.0.bin');
const speechFile = path.join(__dirname, '..', 'fixtures', 'speech', 'one_two_three.wav');

// The samples of the speech fixture (a 44-byte header, then 16-bit PCM).
function pcm() {
  const wav = fs.readFileSync(speechFile);
  return wav.buffer.slice(wav.byteOffset + 44, wav.byteOffset + wav.length);
}

const scenarios = {
  async transcribe() {
    const ctx = new addon.WhisperContext({ filePath: words, useGpu: false });
    ctx.getModelInfo();
    const events = [];
    const job = ctx.transcribeData(pcm(), {
      language: 'en',
      maxThreads: 1,
      onProgress: (p) => events.push(p),
      onNewSegments: (e) => events.push(e.result),
    });
    const result = await job.promise;
    if (result.result !== ' one two three') throw new Error(`wrong transcript "${result.result}"`);
    await ctx.release();
  },
  async transcribeFileAndStop() {
    const ctx = new addon.WhisperContext({ filePath: words });
    const job = ctx.transcribeFile(speechFile, { maxThreads: 1, onProgress: () => {} });
    await job.stop();
    await job.promise.catch((e) => {
      if (e.message !== 'Transcription cancelled') throw e;
    });
    await ctx.abortTranscribe(12345);
    await ctx.release();
  },
  async detect() {
    const ctx = new addon.WhisperVadContext({ filePath: vadModel, nThreads: 1 });
    ctx.getModelInfo();
    const ranges = await ctx.detectSpeechData(pcm(), { threshold: 0.5 });
    if (!Array.isArray(ranges) || ranges.length === 0) throw new Error('no speech found');
    await ctx.detectSpeechFile(speechFile, {});
    await ctx.release();
  },
  async nativeLog() {
    const lines = [];
    try {
      addon.WhisperContext.toggleNativeLog(true, (level, text) => lines.push([level, text]));
      const ctx = new addon.WhisperVadContext({ filePath: vadModel, nThreads: 1 });
      await ctx.release();
    } finally {
      // The forwarder keeps the process alive while it is on: a switch-off
      // that failed is repeated.
      try {
        addon.WhisperVadContext.toggleNativeLog(false);
      } catch (error) {
        addon.WhisperVadContext.toggleNativeLog(false);
        throw error;
      }
    }
  },
};

function describe(error) {
  return { name: error && error.name, message: error && error.message, code: error && error.code,
    isError: error instanceof Error };
}

async function run(scenario) {
  addon = require(process.env.WHISPER_NAPI_FAULTS_ADDON);
  await scenarios[scenario]();
}

let uncaught = null;
let printed = false;
process.on('uncaughtException', (error) => {
  uncaught = uncaught || describe(error);
});
function print(outcome) {
  printed = true;
  process.stdout.write(JSON.stringify(outcome));
}
// The scenario's promise still pending when nothing is left to run.
process.on('exit', () => {
  if (!printed) print({ outcome: 'unsettled', uncaught });
});

run(process.argv[2]).then(
  () => print(uncaught ? { outcome: 'uncaught', ...uncaught } : { outcome: 'ok' }),
  (error) => print({ outcome: 'error', ...describe(error) }));
