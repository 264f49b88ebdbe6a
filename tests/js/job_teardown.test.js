'use strict';
// A decode that is under way ends at the library's next abort check when the
// job is stopped, when the process exits and when its worker is terminated:
// nothing waits for minutes of audio to be decoded. The children's standard
// error carries the library's log, which names the abort.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, models } = require('./addon');
const { speech, longSpeechPcm, toArrayBuffer } = require('./speech');
const { runChild } = require('./teardown_run');

// whisper.cpp's log lines for a decode ended by its callbacks.
const ABORTED = /encoder_begin_callback returned false - aborting|failed to encode|failed to decode/;

test('a stopped job on ten minutes of speech ends early and leaves its context usable', async () => {
  const ctx = new addon.WhisperContext({ filePath: models.words, useGpu: false });
  const progress = [];
  const job = ctx.transcribeData(toArrayBuffer(longSpeechPcm(600)), {
    maxThreads: 2,
    onProgress: (p) => {
      progress.push(p);
      job.stop();
    },
  });
  await assert.rejects(job.promise, { message: 'Transcription cancelled' });
  // One event: none is delivered after the stop, and the first came before
  // the decode had got far.
  assert.deepEqual(progress, [0]);
  const next = await ctx.transcribeFile(speech.oneTwoThree.file, { maxThreads: 2 }).promise;
  assert.equal(next.result, speech.oneTwoThree.text);
  await ctx.release();
});

test('process.exit() during a decode ends the process at the next abort check', async () => {
  const run = await runChild('exitMidDecode');
  assert.equal(run.signal, null, 'the process had to be killed');
  assert.equal(run.status, 0, run.stderr.slice(-2000));
  assert.match(run.stderr, ABORTED);
});

test('worker.terminate() during a decode ends the worker at the next abort check', async () => {
  const run = await runChild('terminateMidDecode');
  assert.equal(run.signal, null, 'the process had to be killed');
  assert.equal(run.status, 0, run.stderr.slice(-2000));
  assert.equal(run.stdout, 'terminated\n');
  assert.match(run.stderr, ABORTED);
});

test('worker.terminate() while workers load models and transcribe ends only those workers', async () => {
  const run = await runChild('terminateDuringLoads');
  assert.equal(run.signal, null, run.stderr.slice(-2000));
  assert.equal(run.status, 0, run.stderr.slice(-2000));
  assert.doesNotMatch(run.stderr, /terminate called|Napi::Error|FATAL ERROR/);
  assert.equal(run.stdout, 'terminated\n');
});
