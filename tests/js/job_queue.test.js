'use strict';
// The jobs of a context wait in the module's own queue, not on threads of the
// host's pool: the rest of the process keeps the pool, stopped jobs settle at
// once, and release() resolves once the model is gone.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { addon, addonPath, models } = require('./addon');
const { runChild, lastJsonLine } = require('./child');
const { longSpeechPcm, toArrayBuffer } = require('./speech');

const { WhisperContext } = addon;

// Eight long transcriptions queued on one context, then a small file read
// through the pool: the read completes while the first job still decodes.
// Were each queued job holding a pool thread while it waits, the read would
// queue behind five of them.
test('an fs call completes while eight transcriptions are queued on a pool of four threads', async () => {
  const script = `
    const fs = require('node:fs');
    const { WhisperContext } = require(${JSON.stringify(addonPath)});
    const { longSpeechPcm, toArrayBuffer } = require(${JSON.stringify(path.join(__dirname, 'speech.js'))});
    const ctx = new WhisperContext({ filePath: ${JSON.stringify(models.words)}, useGpu: false });
    const pcm = toArrayBuffer(longSpeechPcm(120));
    let settled = 0;
    const jobs = [];
    for (let i = 0; i < 8; i++) {
      const job = ctx.transcribeData(pcm, { maxThreads: 1 });
      job.promise.then(() => settled++, () => settled++);
      jobs.push(job);
    }
    fs.readFile(${JSON.stringify(__filename)}, (error) => {
      const atRead = settled;
      for (const job of jobs) job.stop();
      Promise.allSettled(jobs.map((j) => j.promise)).then((outcomes) => {
        console.log(JSON.stringify({ error: error && error.message, atRead, outcomes: outcomes.map((o) => o.status) }));
      });
    });
  `;
  const run = await runChild(process.execPath, ['-e', script], {
    env: { ...process.env, UV_THREADPOOL_SIZE: '4' }, timeout: 120000,
  });
  assert.equal(run.status, 0, run.stderr.slice(-2000));
  const seen = lastJsonLine(run.stdout);
  assert.deepEqual(seen, { error: null, atRead: 0, outcomes: Array(8).fill('rejected') });
});

// A stopped job that waits behind another settles without waiting for it.
test('a job stopped while it waits settles before the job ahead of it ends', async () => {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  const order = [];
  const first = ctx.transcribeData(toArrayBuffer(longSpeechPcm(60)), { maxThreads: 1 });
  const second = ctx.transcribeData(toArrayBuffer(longSpeechPcm(2)));
  const third = ctx.transcribeData(toArrayBuffer(longSpeechPcm(2)));
  first.promise.then(() => order.push('first'), (e) => order.push(`first: ${e.message}`));
  third.promise.then((r) => order.push(`third: ${r.result.length > 0}`), (e) => order.push(`third: ${e.message}`));
  await second.stop();
  await assert.rejects(second.promise, { message: 'Transcription cancelled' });
  order.push('second cancelled');
  await first.stop();
  await Promise.allSettled([first.promise, third.promise]);
  assert.deepEqual(order, ['second cancelled', 'first: Transcription cancelled', 'third: true']);
  await ctx.release();
});

// release() stops the running and the waiting jobs and resolves once the
// model is freed: by then every job has settled.
test('release() resolves after every job of the context has settled', async () => {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  const pcm = toArrayBuffer(longSpeechPcm(30));
  const outcomes = [];
  const jobs = [0, 1, 2].map(() => ctx.transcribeData(pcm, { maxThreads: 1 }));
  jobs.forEach((job, i) => job.promise.then(() => outcomes.push(`${i} ok`), (e) => outcomes.push(`${i} ${e.message}`)));
  await ctx.release();
  outcomes.push('released');
  assert.equal(outcomes.length, 4);
  assert.equal(outcomes[3], 'released');
  assert.deepEqual(outcomes.slice(0, 3).sort(), ['0 Transcription cancelled', '1 Transcription cancelled', '2 Transcription cancelled']);
});
