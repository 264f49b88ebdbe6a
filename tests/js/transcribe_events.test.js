'use strict';
// Progress and new-segment events: their contents, their order against the
// job's settlement, and cancellation while a decode runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, models } = require('./addon');
const { speech, windowedSpeech } = require('./speech');

const { WhisperContext } = addon;
const newContext = () => new WhisperContext({ filePath: models.words, useGpu: false });
const long = windowedSpeech();

// Runs a job with both callbacks and logs every event and the settlement.
function observe(start, label = '') {
  const log = [];
  const handle = start({
    onProgress: (value) => log.push({ label, kind: 'progress', value }),
    onNewSegments: (event) => log.push({ label, kind: 'segments', event }),
  });
  const settled = handle.promise.then(
    (result) => { log.push({ label, kind: 'settled', result }); return result; },
    (error) => { log.push({ label, kind: 'settled', error }); throw error; });
  return { handle, log, settled };
}

test('events report the decode as it goes and all arrive before the job settles', async () => {
  const ctx = newContext();
  const { log, settled } = observe((options) => ctx.transcribeData(long, options));
  const result = await settled;
  assert.equal(log.at(-1).kind, 'settled');

  const progress = log.filter((e) => e.kind === 'progress').map((e) => e.value);
  assert.ok(progress.length >= 3, `progress ${progress}`);
  assert.equal(progress[0], 0);
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i] >= progress[i - 1], `progress ${progress}`);
  assert.ok(progress.every(Number.isInteger), `progress ${progress}`);

  const events = log.filter((e) => e.kind === 'segments').map((e) => e.event);
  assert.ok(events.length >= 2);
  let total = 0;
  for (const event of events) {
    assert.deepEqual(Object.keys(event), ['nNew', 'totalNNew', 'result', 'segments']);
    total += event.nNew;
    assert.equal(event.totalNNew, total);
    assert.equal(event.segments.length, event.nNew);
    assert.equal(event.result, event.segments.map((s) => s.text).join(''));
  }
  // The events together carry exactly the final segments.
  assert.deepEqual(events.flatMap((e) => e.segments), result.segments);
  assert.ok(result.segments.at(-1).t1 > 60000, 'segments reach the third window');
  await ctx.release();
});

test('two jobs on one context decode one after the other, each with its own events and result', async () => {
  const ctx = newContext();
  const a = observe((options) => ctx.transcribeFile(speech.oneTwoThree.file, options), 'a');
  const b = observe((options) => ctx.transcribeFile(speech.helloWorld.file, options), 'b');
  const [ra, rb] = await Promise.all([a.settled, b.settled]);
  assert.equal(ra.result, speech.oneTwoThree.text);
  assert.equal(rb.result, speech.helloWorld.text);
  for (const [{ log }, text] of [[a, speech.oneTwoThree.text], [b, speech.helloWorld.text]]) {
    assert.deepEqual(log.filter((e) => e.kind === 'segments').map((e) => e.event.result), [text]);
  }
  // One decode's events all come before the other's first.
  const order = [...a.log, ...b.log].filter((e) => e.kind !== 'settled');
  const labels = order.map((e) => e.label).join('');
  assert.match(labels, /^(a+b+|b+a+)$/);
  await ctx.release();
});

test('cancelling while the decode runs: no event after it, then "Transcription cancelled"', async (t) => {
  // holdMs: how long the first callback holds the JavaScript thread while the
  // decode goes on, so that later events are already queued at cancellation.
  const cases = [
    ['stop()', 0, (ctx, handle) => handle.stop()],
    ['abortTranscribe(id)', 0, (ctx) => ctx.abortTranscribe(1)],
    ['release()', 0, (ctx) => ctx.release()],
    ['stop() with events already queued', 3000, (ctx, handle) => handle.stop()],
  ];
  for (const [name, holdMs, cancel] of cases) {
    await t.test(name, async () => {
      const ctx = newContext();
      let cancelledAt = -1;
      const log = [];
      const handle = ctx.transcribeData(long, {
        onProgress: (value) => {
          log.push(value);
          if (cancelledAt >= 0) return;
          const until = Date.now() + holdMs;
          while (Date.now() < until);
          cancelledAt = log.length;
          cancel(ctx, handle);
        },
        onNewSegments: (event) => log.push(event),
      });
      await assert.rejects(handle.promise, (e) => e.constructor === Error && e.message === 'Transcription cancelled');
      assert.equal(log.length, cancelledAt);
      await ctx.release();
      assert.throws(() => ctx.transcribeData(long), { message: 'Invalid whisper context' });
    });
  }
});

test('stopping before the decode starts delivers no event at all', async () => {
  const ctx = newContext();
  const ahead = ctx.transcribeData(long);
  const { handle, log, settled } = observe((options) => ctx.transcribeData(long, options));
  assert.equal(await handle.stop(), undefined);
  await assert.rejects(settled, { message: 'Transcription cancelled' });
  assert.deepEqual(log.map((e) => e.kind), ['settled']);
  assert.equal((await ahead.promise).isAborted, false);
  await ctx.release();
});
