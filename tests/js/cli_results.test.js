'use strict';
// The command line's words, full JSON, word cues and languages, as a child
// process, against the module's own results.
const test = require('node:test');
if (process.platform === 'win32') {
  test('the command line', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addon, models } = require('./addon');
const { speech } = require('./speech');
const { runCli } = require('./cli_run');
const { multilingualModel } = require('./whisper_cli');

const { WhisperContext } = addon;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const SRT_CUE = /^(\d+)\n(\d\d:\d\d:\d\d,\d\d\d) --> (\d\d:\d\d:\d\d,\d\d\d)\n(.*)$/;

test('--words --format json writes the whole result; --word-timestamps gives a cue per word', async (t) => {
  const dir = tempDir(t);
  const { file } = speech.stopGoLeftRight;
  const input = path.join(dir, 'words.wav');
  fs.copyFileSync(file, input);
  const common = ['transcribe', input, '-m', models.words, '--no-gpu', '-t', '2', '-l', 'en'];
  const json = await runCli([...common, '--words', '-f', 'json']);
  assert.equal(json.status, 0, json.stderr);
  const written = JSON.parse(fs.readFileSync(path.join(dir, 'words.json'), 'utf8'));
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  const expected = await ctx.transcribeFile(input, { language: 'en', maxThreads: 2, tokens: true }).promise;
  await ctx.release();
  assert.equal(written.result, expected.result);
  assert.deepEqual(written.segments.map((s) => s.words.map((w) => w.text)), expected.segments.map((s) => s.words.map((w) => w.text)));
  assert.deepEqual(Object.keys(written.segments[0]), ['t0', 't1', 'text', 'noSpeechProb', 'tokens', 'words']);

  const srt = await runCli([...common, '--word-timestamps', '-f', 'srt,vtt', '--no-timestamps']);
  assert.equal(srt.status, 0, srt.stderr);
  assert.deepEqual(srt.stdout.split('\n').filter(Boolean), ['stop', 'go', 'left', 'right']);
  const cues = fs.readFileSync(path.join(dir, 'words.srt'), 'utf8').trim().split('\n\n').map((cue) => SRT_CUE.exec(cue));
  assert.deepEqual(cues.map((c) => c && c[4]), ['stop', 'go', 'left', 'right']);
  assert.match(fs.readFileSync(path.join(dir, 'words.vtt'), 'utf8'), /^WEBVTT\n\n(\d\d:\d\d:\d\d\.\d\d\d --> \d\d:\d\d:\d\d\.\d\d\d\n\w+\n\n){4}$/);
});

test('--language auto prints the language; the language command prints the detection', async () => {
  const model = multilingualModel();
  const { file } = speech.helloWorld;
  const ctx = new WhisperContext({ filePath: model, useGpu: false });
  const detected = await ctx.detectLanguage(file, { maxThreads: 2 }).promise;
  await ctx.release();

  const language = await runCli(['language', file, '-m', model, '-t', '2', '--no-gpu']);
  assert.equal(language.status, 0, language.stderr);
  assert.equal(language.stdout, `${detected.language} (${detected.probability.toFixed(6)})\n`);

  const auto = await runCli(['transcribe', file, '-m', models.words, '--no-gpu', '-l', 'auto']);
  assert.equal(auto.status, 0, auto.stderr);
  assert.match(auto.stderr, /^detected language: en \(p = 1\.000000\)$/m);

  const english = await runCli(['language', file, '-m', models.words, '--no-gpu']);
  assert.equal(english.status, 1);
  assert.match(english.stderr, /English-only/);

  const badRegex = await runCli(['transcribe', file, '-m', models.words, '--no-gpu', '--suppress-regex', '(']);
  assert.equal(badRegex.status, 1);
  assert.match(badRegex.stderr, /suppressRegex is not a regular expression/);
});
