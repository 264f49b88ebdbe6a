'use strict';
// whisper-napi listen: raw PCM through a pipe, a WAV file played in real
// time on a pseudo-terminal (script) with the partial line redrawn in place,
// and Ctrl-C with what was committed written.
const test = require('node:test');
// The command loads the package's own build (build/Release); the Windows
// runner builds into another folder.
if (process.platform === 'win32') {
  test('the command line', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { models } = require('./addon');
const { speech, readPcm16, silence, wavOf } = require('./speech');
const { CLI, HANG_MS, runCli } = require('./cli_run');

const quote = (a) => `'${a.replace(/'/g, "'\\''")}'`;
const SEGMENT_LINE = /^\[(\d\d:\d\d:\d\d\.\d{3}) --> (\d\d:\d\d:\d\d\.\d{3})\]  (.+)$/;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-listen-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('raw PCM on standard input: a line per committed segment, and the files at the end', async (t) => {
  const dir = tempDir(t);
  const pcm = Buffer.concat([readPcm16(speech.oneTwoThree.file), silence(1), readPcm16(speech.helloWorld.file), silence(1)]);
  const r = await runCli(['listen', '-', '--model', models.words, '--step-ms', '500', '-f', 'srt,json', '-o', dir], { input: pcm });
  assert.equal(r.status, 0, r.stderr);
  const lines = r.stdout.trim().split('\n');
  assert.ok(lines.length >= 1 && lines.every((l) => SEGMENT_LINE.test(l)), r.stdout);
  assert.doesNotMatch(r.stdout, /\r|\x1b/, 'no redrawing off a terminal');
  const text = lines.map((l) => SEGMENT_LINE.exec(l)[3]).join(' ');
  assert.equal(text, 'one two three hello world');
  const json = JSON.parse(fs.readFileSync(path.join(dir, 'stdin.json'), 'utf8'));
  assert.equal(json.result.trim(), 'one two three hello world');
  assert.match(fs.readFileSync(path.join(dir, 'stdin.srt'), 'utf8'), /^1\n00:00:00,\d{3} --> /);
});

test('usage errors', async () => {
  for (const [args, pattern] of [
    [['listen', '-'], /--model is required/],
    [['listen', 'a.wav', '--model', models.words], /standard input/],
    [['listen', '-', '--model', models.words, '--step-ms', '5'], /--step-ms expects a whole number of at least 100/],
  ]) {
    const r = await runCli(args);
    assert.equal(r.status, 2, r.stderr);
    assert.match(r.stderr, pattern);
  }
  const r = await runCli(['listen', '--input', speech.oneTwoThree.file.replace('.wav', '.nothing'), '--model', models.words]);
  assert.equal(r.status, 1);
  assert.match(r.stderr, /No such file/);
});

// Runs `command` in a pseudo-terminal; types Ctrl-C once the output matches
// `when` (if given). Resolves with { status, output }.
function inTerminal(command, when) {
  return new Promise((resolve, reject) => {
    const child = spawn('script', ['-qec', command, '/dev/null'], { stdio: ['pipe', 'pipe', 'pipe'], timeout: HANG_MS });
    let output = '';
    let sent = false;
    child.stdout.on('data', (d) => {
      output += d;
      if (when && !sent && when.test(output)) {
        sent = true;
        child.stdin.write('\x03');
      }
    });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, output }));
  });
}

test('on a terminal: the partial line is redrawn in place; Ctrl-C ends it with the committed words written', async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'talk.wav');
  const parts = [readPcm16(speech.redGreenBlue.file), silence(1.5), readPcm16(speech.stopGoLeftRight.file), silence(60)];
  fs.writeFileSync(file, wavOf(Buffer.concat(parts)));
  const command = [process.execPath, CLI, 'listen', '--input', file, '--model', models.words, '--step-ms', '500', '-f', 'txt']
    .map(quote).join(' ');
  // Ctrl-C once the second utterance is committed, long before the minute of silence has played.
  const r = await inTerminal(command, /\]  (stop|go|left|right)[^\n]*\r?\n/);
  assert.equal(r.status, 130, r.output);
  assert.match(r.output, /\r\x1b\[K/, 'the partial line is cleared and redrawn');
  assert.match(r.output, /\.\.\. /, 'partial text shown');
  const committed = r.output.split(/\r?\n/).map((l) => l.replace(/^[^]*\r\x1b\[K/, '')).filter((l) => SEGMENT_LINE.test(l));
  assert.ok(committed.length >= 2, r.output);
  const txt = fs.readFileSync(path.join(dir, 'talk.txt'), 'utf8');
  assert.equal(txt.trim().split(/\s+/).join(' '), committed.map((l) => SEGMENT_LINE.exec(l)[3]).join(' '));
  assert.deepEqual(fs.readdirSync(dir).sort(), ['talk.txt', 'talk.wav'], 'no temporary file left');
});
