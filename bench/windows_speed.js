'use strict';
// One short transcription and one speech detection on one thread, timed from
// the request to its settlement (models loaded beforehand, one warm-up run,
// median of the rounds). bench/windows.sh runs it in the Linux build and, under
// Wine, in the Windows build, and prints the ratio.
//
//   node bench/windows_speed.js ADDON SHARED_DIR [ROUNDS]
//
// Prints one line of JSON: {"transcribeMs", "detectMs", "rounds"}.
const path = require('path');

const [addonPath, shared, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg || 7);
const { WhisperContext, WhisperVadContext } = require(addonPath);
const speechFile = path.join(__dirname, '..', 'tests', 'fixtures', 'speech', 'two_utterances.wav');
const jfk = path.join(shared, 'audio', 'jfk.wav');

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function timed(run) {
  await run();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    await run();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return Math.round(median(times) * 10) / 10;
}

(async () => {
  const ctx = new WhisperContext({ filePath: path.join(shared, 'models', 'ggml-test-words.en.bin'), useGpu: false });
  const vad = new WhisperVadContext({ filePath: path.join(shared, 'models', 'ggml-silero-v6.2.0.bin'), nThreads: 1 });
  const transcribeMs = await timed(() => ctx.transcribeFile(speechFile, { maxThreads: 1 }).promise);
  const detectMs = await timed(() => vad.detectSpeechFile(jfk));
  await ctx.release();
  await vad.release();
  console.log(JSON.stringify({ transcribeMs, detectMs, rounds }));
})();
