'use strict';
// toggleNativeLog(true, callback, { quiet: true }): the lines reach the
// callback and stay off standard error while that forwarder is installed.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runChild } = require('./child');

const PRELUDE = `
const { addon, models } = require(${JSON.stringify(path.join(__dirname, 'addon.js'))});
const { WhisperContext, WhisperVadContext } = addon;
const got = [];
const record = (name) => (level, text) => got.push({ name, level, text });
const loadModel = () => new WhisperContext({ filePath: models.words, useGpu: false });
const mark = (text) => process.stderr.write(text + '\\n');
const done = () => setTimeout(() => { WhisperContext.toggleNativeLog(false); process.stdout.write(JSON.stringify(got)); }, 300);
`;

async function runNode(body) {
  const r = await runChild(process.execPath, ['-e', PRELUDE + body]);
  return { ...r, got: r.stdout ? JSON.parse(r.stdout) : null };
}

const loadLines = (stderr) => (stderr.match(/whisper_model_load: loading model\n/g) || []).length;

test('a quiet forwarder takes the library lines off standard error; other third arguments change nothing', async () => {
  const rows = [
    { name: 'quiet', install: 'WhisperContext.toggleNativeLog(true, record("A"), { quiet: true })', quiet: true },
    { name: 'quiet through the VAD class', install: 'WhisperVadContext.toggleNativeLog(true, record("A"), { quiet: true })', quiet: true },
    { name: 'quiet false', install: 'WhisperContext.toggleNativeLog(true, record("A"), { quiet: false })', quiet: false },
    { name: 'quiet not a boolean', install: 'WhisperContext.toggleNativeLog(true, record("A"), { quiet: 1 })', quiet: false },
    { name: 'third argument not an object', install: 'WhisperContext.toggleNativeLog(true, record("A"), true)', quiet: false },
    { name: 'no third argument', install: 'WhisperContext.toggleNativeLog(true, record("A"))', quiet: false },
  ];
  const [off, ...results] = await Promise.all([
    runNode('WhisperContext.toggleNativeLog(true, record("A")); loadModel(); done();'),
    ...rows.map((row) => runNode(`${row.install}; loadModel(); done();`)),
  ]);
  assert.equal(loadLines(off.stderr), 1);
  // What the default sinks write: every line but whisper.cpp's debug lines.
  const written = off.got.filter((l) => l.level !== 'debug').map((l) => l.text).join('');
  assert.equal(written, off.stderr);
  rows.forEach((row, i) => {
    const r = results[i];
    assert.equal(r.status, 0, `${row.name}: ${r.stderr}`);
    assert.equal(r.stderr, row.quiet ? '' : off.stderr, row.name);
    assert.deepEqual(r.got.map((l) => l.text), off.got.map((l) => l.text), `${row.name}: the callback gets every line`);
  });
});

test('standard error gets the lines again once the quiet forwarder is gone', async () => {
  const rows = [
    { name: 'switched off', between: 'WhisperContext.toggleNativeLog(false)', delivered: ['A'] },
    { name: 'replaced by one that is not quiet', between: 'WhisperContext.toggleNativeLog(true, record("B"))', delivered: ['A', 'B'] },
  ];
  const results = await Promise.all(rows.map((row) => runNode(`
    WhisperContext.toggleNativeLog(true, record("A"), { quiet: true });
    loadModel();
    mark("--");
    setTimeout(() => { ${row.between}; loadModel(); done(); }, 300);
  `)));
  rows.forEach((row, i) => {
    const r = results[i];
    assert.equal(r.status, 0, `${row.name}: ${r.stderr}`);
    const [before, after] = r.stderr.split('--\n');
    assert.equal(loadLines(before), 0, `${row.name}: quiet first`);
    assert.equal(loadLines(after), 1, `${row.name}: on standard error after`);
    assert.deepEqual([...new Set(r.got.map((l) => l.name))], row.delivered, row.name);
  });
});

test("the audio loader's diagnostics follow the same switch", async () => {
  const body = (install) => `
    ${install}
    const ctx = loadModel();
    mark("--");
    ctx.transcribeFile(${JSON.stringify(path.join(__dirname, 'no-such-file.wav'))}).promise.catch((e) => { mark(e.message); done(); });
  `;
  const [quiet, loud] = await Promise.all([
    runNode(body('WhisperContext.toggleNativeLog(true, record("A"), { quiet: true });')),
    runNode(body('WhisperContext.toggleNativeLog(true, record("A"));')),
  ]);
  const diagnostic = /^error: failed to read audio data as wav \(.+\)\n/m;
  assert.equal(quiet.stderr.split('--\n')[1], `Failed to load audio file: ${path.join(__dirname, 'no-such-file.wav')}\n`);
  assert.match(loud.stderr.split('--\n')[1], diagnostic);
  for (const r of [quiet, loud]) {
    assert.ok(r.got.some((l) => l.level === 'error' && diagnostic.test(l.text)), JSON.stringify(r.got.slice(-3)));
  }
});
