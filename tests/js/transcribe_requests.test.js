'use strict';
// The request methods: call shapes, the job handle, job ids and cancellation by id.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, models } = require('./addon');
const { speech, readPcm16, toArrayBuffer } = require('./speech');

const { WhisperContext } = addon;
const newContext = () => new WhisperContext({ filePath: models.words, useGpu: false });
const isError = (type, message) => (e) => e.constructor === type && e.message === message;

test('wrong call shapes throw before any job exists', async () => {
  const ctx = newContext();
  const pcm = toArrayBuffer(readPcm16(speech.oneTwoThree.file));
  const cases = [
    [() => ctx.transcribeFile(), TypeError, 'Expected file path'],
    [() => ctx.transcribe(), TypeError, 'Expected file path'],
    [() => ctx.transcribeData(), TypeError, 'Expected ArrayBuffer'],
    [() => ctx.transcribeData(new Int16Array(pcm)), TypeError, 'Expected ArrayBuffer'],
    [() => ctx.transcribeData(Buffer.from(pcm)), TypeError, 'Expected ArrayBuffer'],
    [() => ctx.transcribeData(speech.oneTwoThree.file), TypeError, 'Expected ArrayBuffer'],
    [() => ctx.abortTranscribe(), TypeError, 'Expected job ID'],
    [() => ctx.abortTranscribe('1'), TypeError, 'Expected job ID'],
  ];
  for (const [call, type, message] of cases) assert.throws(call, isError(type, message), message);

  await ctx.release();
  for (const call of [() => ctx.transcribeFile(speech.oneTwoThree.file), () => ctx.transcribe('x'),
    () => ctx.transcribeData(pcm)]) {
    assert.throws(call, isError(Error, 'Invalid whisper context'));
  }
});

test('failures after the promise exists reject it; the handle is still returned', async () => {
  const ctx = newContext();
  const cases = [
    [() => ctx.transcribeFile(123), 'Failed to load audio file: '],
    [() => ctx.transcribeFile('no/such/file.wav'), 'Failed to load audio file: no/such/file.wav'],
    [() => ctx.transcribeData(new ArrayBuffer(3)), 'Audio buffer size must be even for 16-bit PCM'],
    // whisper.cpp refuses more than 8 decoders.
    [() => ctx.transcribeFile(speech.oneTwoThree.file, { bestOf: 9 }), 'Transcription failed'],
  ];
  for (const [call, message] of cases) {
    const handle = call();
    assert.deepEqual(Object.keys(handle), ['stop', 'promise']);
    await assert.rejects(handle.promise, isError(Error, message), message);
  }
  await ctx.release();
});

test('transcribe and transcribeFile are the same request; extra arguments that are not objects are ignored', async () => {
  const ctx = newContext();
  const expected = await ctx.transcribeFile(speech.oneTwoThree.file).promise;
  assert.equal(expected.result, speech.oneTwoThree.text);
  for (const second of [undefined, null, 5, 'offset', true]) {
    assert.deepEqual(await ctx.transcribe(speech.oneTwoThree.file, second).promise, expected);
    assert.deepEqual(await ctx.transcribeFile(speech.oneTwoThree.file, second).promise, expected);
  }
  await ctx.release();
});

test('stop and abortTranscribe resolve with undefined whatever the job state', async () => {
  const ctx = newContext();
  const handle = ctx.transcribeFile(speech.oneTwoThree.file);
  const result = await handle.promise;
  assert.equal(result.result, speech.oneTwoThree.text);
  for (const promise of [handle.stop(), handle.stop('ignored'), ctx.abortTranscribe(1), ctx.abortTranscribe(99),
    ctx.abortTranscribe(NaN)]) {
    assert.ok(promise instanceof Promise);
    assert.equal(await promise, undefined);
  }
  await ctx.release();
});

test('job ids count 1, 2, 3 per context over requests that pass validation', async () => {
  const ctx = newContext();
  const other = newContext();
  const file = speech.twoUtterances.file;
  assert.throws(() => ctx.transcribeFile());                 // no id
  const first = ctx.transcribeFile('no/such/file.wav');      // id 1, fails to load
  const second = ctx.transcribeFile(file);                   // id 2
  const third = ctx.transcribeFile(file);                    // id 3
  const elsewhere = other.transcribeFile(file);              // id 2 of the other context
  ctx.abortTranscribe(2.9);                                  // truncated to 2
  await assert.rejects(first.promise, { message: 'Failed to load audio file: no/such/file.wav' });
  await assert.rejects(second.promise, isError(Error, 'Transcription cancelled'));
  assert.equal((await third.promise).result, speech.twoUtterances.text);
  assert.equal((await elsewhere.promise).result, speech.twoUtterances.text);
  await Promise.all([ctx.release(), other.release()]);
});
