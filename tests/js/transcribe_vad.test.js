'use strict';
// Speech-only transcription: the "vad" option runs the library's speech
// detection before the decode, which then decodes the speech alone, with
// segment times on the audio's own timeline.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addon, models } = require('./addon');
const { speech, readPcm16, silence, toArrayBuffer } = require('./speech');

const { WhisperContext } = addon;
const newContext = () => new WhisperContext({ filePath: models.words, useGpu: false });
// One decoding thread keeps the decodes quick on a busy machine.
const vad = (extra = {}) => ({ maxThreads: 1, vad: { modelPath: models.vad, ...extra } });

// " one two three", 10 s of silence, " hello world" from about 11.2 s, 1 s of silence.
const first = readPcm16(speech.oneTwoThree.file);
const second = readPcm16(speech.helloWorld.file);
const halfSilent = toArrayBuffer(first, silence(10), second, silence(1));
const secondOnsetMs = ((first.length / 2 + 160000) / 16000) * 1000;
const durationMs = (halfSilent.byteLength / 2 / 16000) * 1000;

test('the speech of a half-silent recording is decoded, timed on the original audio', async () => {
  const ctx = newContext();
  const events = [];
  const result = await ctx.transcribeData(halfSilent, { ...vad(), onNewSegments: (e) => events.push(...e.segments) }).promise;
  assert.equal(result.result, ' one two three hello world');
  assert.equal(result.segments[0].t0, 0);
  const last = result.segments.at(-1);
  assert.ok(last.t1 > secondOnsetMs && last.t1 <= durationMs, `end ${last.t1} after ${secondOnsetMs} ms`);
  assert.deepEqual(events, result.segments, 'events carry the same times');

  // The offset and duration choose the audio the detection looks at.
  const later = await ctx.transcribeData(halfSilent, { ...vad(), offset: 5000 }).promise;
  assert.equal(later.result, ' hello world');
  assert.ok(Math.abs(later.segments[0].t0 - secondOnsetMs) < 500, `start ${later.segments[0].t0} near ${secondOnsetMs}`);
  const earlier = await ctx.transcribeData(halfSilent, { ...vad(), duration: 5000 }).promise;
  assert.equal(earlier.result, ' one two three');

  // The same context afterwards, without the option: times as on a fresh context.
  const fresh = newContext();
  const [after, expected] = await Promise.all([
    ctx.transcribeFile(speech.twoUtterances.file, { temperatureInc: 0, maxThreads: 1 }).promise,
    fresh.transcribeFile(speech.twoUtterances.file, { temperatureInc: 0, maxThreads: 1 }).promise,
  ]);
  assert.deepEqual(after, expected);
  assert.ok(expected.segments.at(-1).t0 > 3000);

  // The detection options reach the detector: a threshold no window reaches leaves nothing.
  const none = await ctx.transcribeData(halfSilent, vad({ threshold: 1.5 })).promise;
  assert.deepEqual(none, { result: '', isAborted: false, segments: [] });
  await Promise.all([ctx.release(), fresh.release()]);
});

test('speech-only decoding ignores nProcessors and gives the same transcript', async () => {
  const ctx = newContext();
  const [one, parallel] = [
    await ctx.transcribeData(halfSilent, vad()).promise,
    await ctx.transcribeData(halfSilent, { ...vad(), nProcessors: 2 }).promise,
  ];
  assert.deepEqual(parallel, one);
  await ctx.release();
});

test('a VAD model is checked first; each job may name its own', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-vad-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, 'silero-copy.bin');
  fs.copyFileSync(models.vad, copy);
  const ctx = newContext();
  for (const bad of [models.words, models.tensorless, path.join(dir, 'missing.bin'), dir]) {
    await assert.rejects(ctx.transcribeData(halfSilent, { vad: { modelPath: bad } }).promise,
      { message: `Failed to load VAD model: ${bad}` });
  }
  // Without a model path the option changes nothing.
  const plain = await ctx.transcribeFile(speech.helloWorld.file, { vad: { threshold: 0.1 } }).promise;
  assert.equal(plain.result, speech.helloWorld.text);

  const silent = toArrayBuffer(silence(5));
  assert.deepEqual(await ctx.transcribeData(silent, { vad: { modelPath: copy } }).promise,
    { result: '', isAborted: false, segments: [] });
  const other = await ctx.transcribeFile(speech.helloWorld.file, vad()).promise;
  assert.equal(other.result, speech.helloWorld.text);
  await ctx.release();
});

test('a vad option that names no model is refused; any overlap decodes each range once', async () => {
  const ctx = newContext();
  for (const modelPath of ['', 42, null]) {
    await assert.rejects(ctx.transcribeData(halfSilent, { maxThreads: 1, vad: { modelPath } }).promise,
      { code: 'ERR_INVALID_ARG_TYPE', message: /modelPath must name the VAD model file/ });
    await assert.rejects(ctx.transcribeFile(speech.helloWorld.file, { maxThreads: 1, vad: { modelPath } }).promise,
      { code: 'ERR_INVALID_ARG_TYPE' });
  }
  // The overlap after the first range stops at the second: its speech is
  // not decoded twice, and every segment keeps a length.
  const expected = await ctx.transcribeData(halfSilent, vad()).promise;
  for (const samplesOverlap of [1e6, 30, Infinity]) {
    const r = await ctx.transcribeData(halfSilent, vad({ samplesOverlap })).promise;
    assert.equal(r.result, expected.result, `samplesOverlap ${samplesOverlap}`);
    for (const s of r.segments) assert.ok(s.t1 > s.t0, `segment ${JSON.stringify(s)} at samplesOverlap ${samplesOverlap}`);
  }
  await ctx.release();
});
