'use strict';
// The result object: transcripts of spoken words, segment times, its shape,
// and the inputs that give an empty result.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, models } = require('./addon');
const { SAMPLE_RATE, speech, readPcm16, toArrayBuffer } = require('./speech');

const { WhisperContext } = addon;
const newContext = () => new WhisperContext({ filePath: models.words, useGpu: false });

// Where the speech is: the first and last 10 ms frames louder than -30 dBFS, in ms.
function speechSpans(pcm, gapMs = 500) {
  const frame = SAMPLE_RATE / 100;
  const loud = [];
  for (let at = 0; at + 2 * frame <= pcm.length; at += 2 * frame) {
    let peak = 0;
    for (let i = at; i < at + 2 * frame; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
    if (peak > 1036) loud.push(at / (2 * frame) * 10);
  }
  const spans = [];
  for (const ms of loud) {
    if (spans.length && ms - spans.at(-1)[1] <= gapMs) spans.at(-1)[1] = ms + 10;
    else spans.push([ms, ms + 10]);
  }
  return spans;
}

test('spoken words come back as their text, with segments around the speech', async () => {
  const ctx = newContext();
  for (const { file, text } of Object.values(speech)) {
    const result = await ctx.transcribeFile(file).promise;
    assert.deepEqual(Object.keys(result), ['result', 'isAborted', 'segments']);
    assert.equal(result.result, text, file);
    assert.equal(result.isAborted, false);
    assert.equal(result.result, result.segments.map((s) => s.text).join(''));

    const spans = speechSpans(readPcm16(file));
    assert.equal(result.segments.length, spans.length, file);
    result.segments.forEach((segment, i) => {
      assert.deepEqual(Object.keys(segment), ['text', 't0', 't1']);
      assert.ok(Number.isInteger(segment.t0) && Number.isInteger(segment.t1));
      const [onset, offset] = spans[i];
      assert.ok(Math.abs(segment.t0 - onset) <= 150, `${file}: t0 ${segment.t0} vs speech from ${onset} ms`);
      assert.ok(Math.abs(segment.t1 - offset) <= 350, `${file}: t1 ${segment.t1} vs speech to ${offset} ms`);
    });
  }
  await ctx.release();
});

test('a file and its samples as PCM give the same result', async () => {
  for (const { file } of [speech.oneTwoThree, speech.twoUtterances]) {
    const fromFile = newContext();
    const fromData = newContext();
    const expected = await fromFile.transcribeFile(file).promise;
    assert.deepEqual(await fromData.transcribeData(toArrayBuffer(readPcm16(file))).promise, expected);
    await Promise.all([fromFile.release(), fromData.release()]);
  }
});

test('audio too short to decode gives the empty result without events', async () => {
  const ctx = newContext();
  const pcm = readPcm16(speech.oneTwoThree.file);
  const cases = [
    ['no samples', new ArrayBuffer(0), {}],
    ['one sample', toArrayBuffer(pcm.subarray(8000, 8002)), {}],
    ['200 samples', toArrayBuffer(pcm.subarray(8000, 8400)), {}],
    ['201 samples', toArrayBuffer(pcm.subarray(8000, 8402)), {}],
    ['200 samples with a duration', toArrayBuffer(pcm.subarray(8000, 8400)), { duration: 5000 }],
    ['parts of 175 samples', toArrayBuffer(pcm.subarray(8000, 9400)), { nProcessors: 4 }],
    ['an offset past the end, split in two', toArrayBuffer(pcm), { offset: 5000, nProcessors: 2 }],
  ];
  for (const [name, buffer, options] of cases) {
    const events = [];
    const result = await ctx.transcribeData(buffer, {
      ...options, onProgress: (p) => events.push(p), onNewSegments: (e) => events.push(e),
    }).promise;
    assert.deepEqual(result, { result: '', isAborted: false, segments: [] }, name);
    assert.deepEqual(events, [], name);
  }
  await ctx.release();
});
