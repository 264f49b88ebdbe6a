'use strict';
// formatSrt, formatVtt and formatJson as the package exports them.
const test = require('node:test');
// The command and the package entry load the package's own build
// (build/Release); the Windows runner builds into another folder.
if (process.platform === 'win32') {
  test('the command line', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const path = require('node:path');
const { ROOT } = require('./addon');

const { formatSrt, formatVtt, formatJson, WhisperContext } = require(path.join(ROOT, 'index.js'));

const result = {
  result: ' one two three hello world',
  isAborted: false,
  segments: [
    { text: ' one two three', t0: 0, t1: 860 },
    { text: ' hello world', t0: 3723004, t1: 3724999.6 },
  ],
};

test('the package exports the formatters beside the classes', () => {
  assert.equal(typeof WhisperContext, 'function');
  assert.equal(formatSrt(result), '1\n00:00:00,000 --> 00:00:00,860\none two three\n\n'
    + '2\n01:02:03,004 --> 01:02:05,000\nhello world\n\n');
  assert.equal(formatVtt(result), 'WEBVTT\n\n00:00:00.000 --> 00:00:00.860\none two three\n\n'
    + '01:02:03.004 --> 01:02:05.000\nhello world\n\n');
  assert.deepEqual(JSON.parse(formatJson(result)), {
    result: result.result,
    segments: result.segments.map(({ t0, t1, text }) => ({ t0, t1, text })),
  });
});

test('an empty transcript and wrong arguments', () => {
  const empty = { result: '', isAborted: false, segments: [] };
  assert.equal(formatSrt(empty), '');
  assert.equal(formatVtt(empty), 'WEBVTT\n\n');
  assert.deepEqual(JSON.parse(formatJson(empty)), { result: '', segments: [] });
  for (const format of [formatSrt, formatVtt, formatJson]) {
    for (const bad of [undefined, null, {}, { segments: 'no' }]) {
      assert.throws(() => format(bad), { name: 'TypeError', message: 'Expected a transcription result' });
    }
  }
});
