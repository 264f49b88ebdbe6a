'use strict';
// A context with parallelJobs above 1 runs that many of its jobs at once, each
// on a decoding state of its own, over one copy of the model.
const test = require('node:test');
const assert = require('node:assert');
const { addon, models, processors } = require('./addon');
const { longSpeechPcm, toArrayBuffer, speech, readPcm16 } = require('./speech');

const { WhisperContext } = addon;

test('getModelInfo reports parallelJobs: numbers from 1 to the processors, anything else 1', async () => {
  const cases = [[undefined, 1], [2, Math.min(2, processors)], [0, 1], [-3, 1], ['3', 1], [1e6, processors], [2.7, Math.min(2, processors)]];
  for (const [given, expected] of cases) {
    const ctx = new WhisperContext({ filePath: models.words, useGpu: false, parallelJobs: given });
    assert.equal(ctx.getModelInfo().parallelJobs, expected, `parallelJobs: ${given}`);
    await ctx.release();
  }
});

// Two long jobs of different audio and a short one, alone and then side by side.
const audios = [longSpeechPcm(45), Buffer.concat([readPcm16(Object.values(speech)[1].file), longSpeechPcm(40)]), longSpeechPcm(5)];

function run(ctx, pcm, events) {
  return ctx.transcribeData(toArrayBuffer(pcm), { maxThreads: 1, onProgress: (p) => events && events.push(p) });
}

// A decoding state keeps the random generator of its temperature fallback
// from one decode to the next, so "alone" is each job on a state of its own
// too: a new context each.
test('jobs overlap in time, and each gives what it gives alone', { skip: processors < 2 && 'needs two processors' }, async () => {
  const expected = [];
  for (const pcm of audios.slice(0, 2)) {
    const alone = new WhisperContext({ filePath: models.words, useGpu: false });
    expected.push(await run(alone, pcm).promise);
    await alone.release();
  }

  const ctx = new WhisperContext({ filePath: models.words, useGpu: false, parallelJobs: 3 });
  const order = [];
  const jobs = audios.slice(0, 2).map((pcm, i) => run(ctx, pcm, { push: (p) => order.push([i, p]) }));
  const results = await Promise.all(jobs.map((j) => j.promise));
  assert.deepEqual(results, expected.slice(0, 2));
  // The progress of each job comes in while the other is still under way.
  const lastOfFirst = order.findLastIndex(([i]) => i === 0);
  const firstOfSecond = order.findIndex(([i]) => i === 1);
  assert.ok(firstOfSecond < lastOfFirst, `progress did not interleave: ${JSON.stringify(order)}`);
  // A later job runs on a state already made.
  assert.match((await run(ctx, audios[2]).promise).result, /\w/);
  await ctx.release();
});

test('a short job behind a long one ends first; a stopped job leaves the other running', { skip: processors < 2 && 'needs two processors' }, async () => {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false, parallelJobs: 2 });
  const order = [];
  const long = run(ctx, longSpeechPcm(240));
  const stopped = run(ctx, longSpeechPcm(240));
  long.promise.then(() => order.push('long'), (e) => order.push(`long: ${e.message}`));
  stopped.promise.then(() => order.push('stopped'), (e) => order.push(`stopped: ${e.message}`));
  await new Promise((resolve) => setTimeout(resolve, 300));
  await stopped.stop();
  await stopped.promise.catch(() => {});
  const short = await run(ctx, audios[2]).promise;
  order.push('short');
  assert.ok(short.result.length > 0);
  await long.promise;
  assert.deepEqual(order, ['stopped: Transcription cancelled', 'short', 'long']);
  await ctx.release();
});

test('release() with a job running on every state stops them all, then frees the model', async () => {
  const slots = Math.min(3, processors);
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false, parallelJobs: slots });
  const started = [];
  const jobs = Array.from({ length: slots + 1 }, (_, i) =>
    ctx.transcribeData(toArrayBuffer(longSpeechPcm(240)), { maxThreads: 1, onProgress: () => { started[i] = true; } }));
  const outcomes = jobs.map((j) => j.promise.then(() => 'resolved', (e) => e.message));
  while (started.filter(Boolean).length < slots) await new Promise((resolve) => setTimeout(resolve, 20));
  let settledBeforeRelease = 0;
  outcomes.forEach((o) => o.then(() => settledBeforeRelease++));
  await ctx.release();
  assert.equal(settledBeforeRelease, slots + 1);
  assert.deepEqual(await Promise.all(outcomes), Array(slots + 1).fill('Transcription cancelled'));
  assert.throws(() => ctx.transcribeData(toArrayBuffer(audios[2])), { message: 'Invalid whisper context' });
});
