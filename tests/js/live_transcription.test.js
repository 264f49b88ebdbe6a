'use strict';
// Live transcription: audio written in chunks as a recorder delivers it,
// partial text that may change, committed segments that never do, and the
// ways a stream ends.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Readable } = require('node:stream');
const { addon, models } = require('./addon');
const { speech, readPcm16, silence } = require('./speech');
const { LiveTranscription } = require('../../lib/live');
const { PcmInput } = require('../../lib/live/pcm_input');

const { WhisperContext } = addon;
const newContext = () => new WhisperContext({ filePath: models.words, useGpu: false });
const CHUNK = 3200; // 100 ms of 16-bit samples, in bytes

// The fixture's words followed by a second of silence, as a recorder would
// go on recording after the speaker stops.
function recording(...fixtures) {
  return Buffer.concat(fixtures.flatMap((f) => [readPcm16(f.file), silence(1)]));
}

// Writes `pcm` in 100 ms chunks at four times real time, honouring
// backpressure; logs every event.
async function feed(live, pcm) {
  for (let at = 0; at < pcm.length; at += CHUNK) {
    if (!live.write(pcm.subarray(at, at + CHUNK))) await new Promise((resolve) => live.once('drain', resolve));
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

function observe(live) {
  const log = [];
  live.on('partial', (event) => log.push({ kind: 'partial', ...event }));
  live.on('segment', (segment) => log.push({ kind: 'segment', ...segment }));
  return log;
}

const words = (text) => text.trim().split(/\s+/).filter(Boolean);

test('committed segments come in order, never change, and together are the whole transcript', async () => {
  const ctx = newContext();
  const pcm = recording(speech.oneTwoThree, speech.helloWorld);
  const whole = await ctx.transcribeData(pcm.buffer.slice(pcm.byteOffset, pcm.byteOffset + pcm.length)).promise;

  const live = new LiveTranscription(ctx, { stepMs: 500, tokens: true });
  const log = observe(live);
  const iterated = [];
  const iterating = (async () => { for await (const segment of live) iterated.push(segment); })();
  await feed(live, pcm);
  const result = await live.end();
  await iterating;

  const segments = log.filter((e) => e.kind === 'segment');
  assert.ok(segments.length >= 1, 'at least one committed segment');
  assert.ok(log.some((e) => e.kind === 'partial'), 'partial text reported');
  for (let i = 1; i < segments.length; i++) assert.ok(segments[i].t0 >= segments[i - 1].t1, 'segments in order');
  for (const s of segments) {
    assert.ok(s.t1 >= s.t0 && s.t1 <= (pcm.length / 32), `times on the stream's timeline: ${s.t0}-${s.t1}`);
    assert.ok(s.lagMs >= 0);
    assert.ok(Array.isArray(s.words) && s.words.length > 0 && Array.isArray(s.tokens));
    assert.equal(s.words.map((w) => w.text).join(''), s.text);
  }
  // The result is the committed segments and nothing else, so nothing once
  // committed was revised.
  assert.deepEqual(result.segments, segments.map(({ kind, lagMs, ...s }) => s));
  assert.deepEqual(iterated.map(({ lagMs, ...s }) => s), result.segments);
  assert.equal(result.result, segments.map((s) => s.text).join(''));
  assert.deepEqual(words(result.result), words(whole.result));
  await ctx.release();
});

test('end() commits the words still open, and a stream of silence commits nothing', async () => {
  const ctx = newContext();
  // No silence after the words: only end() can commit the last of them.
  const live = new LiveTranscription(ctx, { stepMs: 500 });
  const log = observe(live);
  const pcm = readPcm16(speech.redGreenBlue.file);
  live.write(pcm);
  const result = await live.end();
  assert.deepEqual(words(result.result), words(speech.redGreenBlue.text));
  assert.ok(!('words' in result.segments[0]), 'no words without tokens: true');
  assert.ok(log.filter((e) => e.kind === 'segment').length >= 1);

  const quiet = new LiveTranscription(ctx, { stepMs: 500 });
  const quietLog = observe(quiet);
  await feed(quiet, silence(4));
  assert.deepEqual(await quiet.end(), { result: '', segments: [] });
  assert.equal(quietLog.filter((e) => e.kind === 'segment').length, 0);
  await ctx.release();
});

test('stop() and release() end a stream at once with the cancellation error', async () => {
  const ctx = newContext();
  for (const how of ['stop', 'release']) {
    const c = how === 'stop' ? ctx : newContext();
    const live = new LiveTranscription(c, { stepMs: 300 });
    const log = observe(live);
    live.write(recording(speech.stopGoLeftRight));
    await new Promise((resolve) => live.once('partial', resolve));
    const after = log.length;
    live.write(silence(1)); // a decode is under way when it is stopped
    live.on('error', (error) => assert.fail(`a ${how} is no stream error: ${error.message}`));
    if (how === 'stop') await live.stop();
    else await c.release();
    await assert.rejects(live.end(), { code: 'ERR_WHISPER_CANCELLED', message: 'Transcription cancelled' }, how);
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(log.filter((e) => e.kind === 'segment').slice(after).length, 0, `no segment after ${how}`);
  }
  await ctx.release();
});

test('writes: after end, wrong chunk types, odd byte counts', async () => {
  const ctx = newContext();
  const live = new LiveTranscription(ctx, {});
  for (const chunk of ['text', 42, null, [1, 2], new Float64Array(4)]) {
    assert.throws(() => live.write(chunk), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' }, String(chunk));
  }
  await live.end();
  const emitted = new Promise((resolve) => live.once('error', resolve));
  const error = await new Promise((resolve) => live.write(Buffer.alloc(2), resolve));
  assert.equal(error.code, 'ERR_STREAM_WRITE_AFTER_END');
  assert.equal((await emitted).code, 'ERR_STREAM_WRITE_AFTER_END');

  // A pipe may split a sample: the odd byte waits for the next chunk.
  const input = new PcmInput();
  const bytes = Buffer.from(new Int16Array([1000, -2, 32767, -32768]).buffer);
  const parts = [bytes.subarray(0, 3), bytes.subarray(3, 4), bytes.subarray(4, 7), bytes.subarray(7)];
  const samples = parts.flatMap((p) => [...input.samplesOf(p)]);
  assert.deepEqual(samples, [1000, -2, 32767, -32768]);
  assert.equal(input.pendingByte, false);
  assert.deepEqual([...input.samplesOf(new Float32Array([0.5, -1, 2, NaN]))], [16384, -32767, 32767, 0]);
  await ctx.release();
});

test('a piped source is held back while decoding is behind, and nothing it wrote is lost', async () => {
  const ctx = newContext();
  const pcm = recording(speech.oneTwoThree, speech.helloWorld, speech.redGreenBlue);
  let pushed = 0;
  let pausedAt = -1;
  const source = new Readable({
    read() {
      if (pushed >= pcm.length) return this.push(null);
      this.push(pcm.subarray(pushed, pushed + CHUNK));
      pushed += CHUNK;
    },
  });
  const live = new LiveTranscription(ctx, { stepMs: 500, maxLagMs: 2000 });
  source.on('pause', () => { if (pausedAt < 0) pausedAt = pushed; });
  source.pipe(live, { end: false });
  await new Promise((resolve) => source.on('end', resolve));
  const result = await live.end();
  assert.ok(pausedAt > 0 && pausedAt < pcm.length, `the source was paused before its end (at ${pausedAt} of ${pcm.length})`);
  assert.deepEqual(words(result.result), words(speech.oneTwoThree.text + speech.helloWorld.text + speech.redGreenBlue.text));
  await ctx.release();
});
