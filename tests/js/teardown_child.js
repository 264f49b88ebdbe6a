'use strict';
// One scenario of job_teardown.test.js and stream_audio.test.js, run as its
// own process: node teardown_child.js <scenario> [path]. It prints what it
// saw on standard output; the library's log goes to standard error.
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { addon, models } = require('./addon');
const { speech, longSpeechPcm, toArrayBuffer } = require('./speech');
const seededRandom = require('./seeded_random');

// Ten minutes of speech: a whole decode takes minutes.
function transcribeLong(onFirstProgress) {
  const ctx = new addon.WhisperContext({ filePath: models.words, useGpu: false });
  let seen = false;
  return ctx.transcribeData(toArrayBuffer(longSpeechPcm(600)), {
    maxThreads: 2,
    onProgress: () => {
      if (!seen) onFirstProgress();
      seen = true;
    },
  });
}

const scenarios = {
  // process.exit() from the first progress event.
  exitMidDecode() {
    transcribeLong(() => process.exit(0));
  },
  // The main thread terminates a worker whose decode has begun.
  terminateMidDecode() {
    const worker = new Worker(__filename, { workerData: 'workerDecode' });
    worker.once('message', async () => {
      await worker.terminate();
      console.log('terminated');
    });
  },
  workerDecode() {
    transcribeLong(() => parentPort.postMessage('decoding'));
  },
  // Eight workers that load models (create(), the constructor) and
  // transcribe in a loop, each terminated at a random moment, five rounds.
  terminateDuringLoads() {
    const random = seededRandom(24);
    (async () => {
      for (let round = 0; round < 5; ++round) {
        await Promise.all(Array.from({ length: 8 }, async (_, i) => {
          const worker = new Worker(__filename, { workerData: i % 2 ? 'workerLoads' : 'workerTranscribes' });
          worker.on('error', () => {});
          await new Promise((resolve) => worker.once('online', resolve));
          await new Promise((resolve) => setTimeout(resolve, random() * 300));
          await worker.terminate();
        }));
      }
      console.log('terminated');
    })();
  },
  async workerLoads() {
    for (;;) {
      const ctx = await addon.WhisperContext.create({ filePath: models.words, useGpu: false });
      const vad = await addon.WhisperVadContext.create({ filePath: models.vad, useGpu: false, nThreads: 1 });
      const again = new addon.WhisperContext({ filePath: models.words, useGpu: false });
      await Promise.all([ctx.release(), vad.release(), again.release()]);
    }
  },
  async workerTranscribes() {
    const ctx = new addon.WhisperContext({ filePath: models.words, useGpu: false });
    for (;;) await ctx.transcribeFile(speech.oneTwoThree.file, { maxThreads: 1 }).promise;
  },
  // A stream without a writer, stopped: the job rejects and nothing is left running.
  stopStream(path) {
    const ctx = new addon.WhisperContext({ filePath: models.words, useGpu: false });
    const job = ctx.transcribeFile(path);
    setTimeout(() => job.stop(), 50);
    job.promise.then(() => console.log('resolved'), (e) => console.log(e.message));
  },
  // process.exit() while a transcription and a detection wait for a writer.
  exitDuringStream(path) {
    const ctx = new addon.WhisperContext({ filePath: models.words, useGpu: false });
    const vad = new addon.WhisperVadContext({ filePath: models.vad, useGpu: false, nThreads: 1 });
    ctx.transcribeFile(path).promise.catch(() => {});
    vad.detectSpeechFile(path).catch(() => {});
    setTimeout(() => {
      console.log('exiting');
      process.exit(0);
    }, 50);
  },
  // Standard input fed in two parts: the event loop runs between them.
  slowStandardInput() {
    const ctx = new addon.WhisperContext({ filePath: models.words, useGpu: false });
    const job = ctx.transcribeFile('-', { maxThreads: 1 });
    const ticking = setInterval(() => console.log('tick'), 20);
    job.promise.then((r) => console.log(JSON.stringify(r.result)), (e) => console.log(e.message))
      .finally(() => clearInterval(ticking));
  },
};

const scenario = isMainThread ? process.argv[2] : workerData;
scenarios[scenario](process.argv[3]);
