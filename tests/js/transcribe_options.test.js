'use strict';
// Decoding options as the transcripts show them: exact keys, type-gated values.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, models } = require('./addon');
const { speech } = require('./speech');

const { WhisperContext } = addon;
const newContext = () => new WhisperContext({ filePath: models.words, useGpu: false });
const file = speech.twoUtterances.file;
const texts = (result) => result.segments.map((s) => s.text);

// whisper.cpp's first decoder keeps its random state from one decode to the
// next, so results compared for equality come from fresh contexts.
async function freshResult(options) {
  const ctx = newContext();
  try {
    return await ctx.transcribeFile(file, options).promise;
  } finally {
    await ctx.release();
  }
}

test('options change what is transcribed', async (t) => {
  const ctx = newContext();
  t.after(() => ctx.release());
  const cases = [
    ['defaults', {}, (r) => assert.deepEqual(texts(r), [' one two three', ' hello world'])],
    ['offset skips the first utterance', { offset: 2800 },
      (r) => { assert.deepEqual(texts(r), [' hello world']); assert.ok(r.segments[0].t0 >= 2800); }],
    ['duration stops after the first utterance', { duration: 1500 }, (r) => assert.deepEqual(texts(r), [' one two three'])],
    ['an inherited enumerable key applies', Object.create({ offset: 2800 }), (r) => assert.deepEqual(texts(r), [' hello world'])],
    ['maxLen splits segments at words when token timestamps are on', { tokenTimestamps: true, maxLen: 1 }, (r) => {
      assert.equal(r.result, speech.twoUtterances.text);
      assert.deepEqual(texts(r).filter((s) => s !== ''), [' one', ' two', ' three', ' hello', ' world']);
    }],
    ['a prompt conditions the decoder', { prompt: 'one two' },
      (r) => assert.notEqual(r.result, speech.twoUtterances.text)],
  ];
  for (const [name, options, check] of cases) {
    await t.test(name, async () => check(await ctx.transcribeFile(file, options).promise));
  }
});

test('wrong types, other letter cases and unknown keys leave the defaults', async () => {
  const expected = await freshResult();
  const ignored = [
    { offset: '2800', duration: '1500', maxLen: '1', tokenTimestamps: 1, bestOf: '9', maxThreads: '0' },
    { prompt: 7, language: 5, translate: 1, nProcessors: '2', onProgress: true, onNewSegments: 'yes' },
    { Offset: 2800, DURATION: 1500, BestOf: 9, unknown: 1 },
    { offset: null, duration: undefined, bestOf: [9], prompt: new String('one two') },
  ];
  for (const options of ignored) assert.deepEqual(await freshResult(options), expected);
});

test('bestOf sets the greedy decoder count (above 8 fails); beamSize above 8 decodes with 8 beams', async () => {
  const ctx = newContext();
  assert.equal((await ctx.transcribeFile(file, { beamSize: 9 }).promise).result, speech.twoUtterances.text);
  await assert.rejects(ctx.transcribeFile(file, { bestOf: 9 }).promise, { message: 'Transcription failed' });
  await ctx.release();
});

test('nProcessors: 2 splits the decode; 1, 0 and negative counts decode in one piece', async () => {
  const single = await freshResult();
  for (const nProcessors of [1, 0, -1, -2147483648]) {
    assert.deepEqual(await freshResult({ nProcessors }), single, String(nProcessors));
  }
  const ctx = newContext();
  const events = [];
  const split = await ctx.transcribeFile(file, { nProcessors: 2, onNewSegments: (e) => events.push(e) }).promise;
  assert.equal(split.result, speech.twoUtterances.text);
  assert.deepEqual(texts(split), texts(single));
  // The second part's segment is reported on its own once both parts are done.
  assert.deepEqual(events.map((e) => [e.nNew, e.result]), [[1, ' one two three'], [1, ' hello world']]);
  await ctx.release();
});

test('option getters run during the request', async (t) => {
  await t.test('a throwing getter rejects the job with its message', async () => {
    const ctx = newContext();
    const options = { get duration() { throw new RangeError('no duration today'); } };
    const handle = ctx.transcribeFile(file, options);
    await assert.rejects(handle.promise, (e) => e.constructor === Error && e.message === 'no duration today');
    await ctx.release();
  });
  await t.test('a getter that releases the context yields "Invalid whisper context"', async () => {
    const ctx = newContext();
    const options = { get offset() { ctx.release(); return 0; } };
    await assert.rejects(ctx.transcribeFile(file, options).promise,
      (e) => e.constructor === Error && e.message === 'Invalid whisper context');
    assert.throws(() => ctx.transcribeFile(file), { message: 'Invalid whisper context' });
  });
});

test('language and prompt texts outlive a long wait in the queue', async () => {
  const reference = await freshResult({ language: 'en', prompt: 'one two', temperatureInc: 0 });
  const ctx = newContext();
  const ahead = ctx.transcribeFile(file);
  const options = { language: ['e', 'n'].join(''), prompt: ['one', 'two'].join(' '), temperatureInc: 0 };
  const queued = ctx.transcribeFile(file, options);
  delete options.language;
  delete options.prompt;
  global.gc();
  await ahead.promise;
  assert.deepEqual(await queued.promise, reference);
  await ctx.release();
});
