'use strict';
// Audio paths that name streams (a FIFO here; standard input as "-") are read
// on the job's thread: the request returns while nothing has been written,
// the event loop keeps running while the stream trickles in, a stop ends a
// job that waits for a writer, and such a job never keeps the process alive.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { addon, models } = require('./addon');
const { speech } = require('./speech');
const { CHILD, HANG_MS, runChild } = require('./teardown_run');

const posix = process.platform !== 'win32';

function makeFifo() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-fifo-'));
  const fifo = path.join(folder, 'audio.wav');
  execFileSync('mkfifo', [fifo]);
  return { fifo, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

// Writes `bytes` into the FIFO once the loop has run: a reader that blocked
// the JavaScript thread would never see them.
function writeLater(fifo, bytes) {
  setImmediate(() => fs.createWriteStream(fifo).end(bytes));
}

test('a FIFO is read by the job: the request returns before a writer exists', { skip: !posix }, async (t) => {
  const ctx = new addon.WhisperContext({ filePath: models.words, useGpu: false });
  const vad = new addon.WhisperVadContext({ filePath: models.vad, useGpu: false, nThreads: 1 });
  const wav = fs.readFileSync(speech.oneTwoThree.file);
  const cases = [
    ['transcribeFile', (fifo) => ctx.transcribeFile(fifo, { maxThreads: 1 }).promise.then((r) => r.result),
      speech.oneTwoThree.text],
    ['detectSpeechFile', (fifo) => vad.detectSpeechFile(fifo).then((ranges) => ranges.length > 0), true],
  ];
  for (const [name, request, expected] of cases) {
    await t.test(name, async () => {
      const { fifo, remove } = makeFifo();
      try {
        const pending = request(fifo);
        writeLater(fifo, wav);
        assert.equal(await pending, expected);
      } finally {
        remove();
      }
    });
  }
});

test('a FIFO without a writer: stop() rejects the job and the process ends by itself', { skip: !posix }, async () => {
  const { fifo, remove } = makeFifo();
  try {
    const run = await runChild('stopStream', fifo);
    assert.equal(run.signal, null, 'the process had to be killed');
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, 'Transcription cancelled\n');
  } finally {
    remove();
  }
});

test('process.exit() while jobs wait for a FIFO writer ends the process', { skip: !posix }, async () => {
  const { fifo, remove } = makeFifo();
  try {
    const run = await runChild('exitDuringStream', fifo);
    assert.equal(run.signal, null, 'the process had to be killed');
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, 'exiting\n');
  } finally {
    remove();
  }
});

test('standard input fed in parts is read while the event loop runs', async () => {
  const wav = fs.readFileSync(speech.oneTwoThree.file);
  const child = spawn(process.execPath, [CHILD, 'slowStandardInput'],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  const timer = setTimeout(() => child.kill('SIGKILL'), HANG_MS);
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdin.write(wav.subarray(0, 1000));
  // The rest goes once the child's timer has fired with the input half read.
  child.stdout.on('data', (d) => {
    stdout += d;
    if (stdout.includes('tick') && child.stdin.writable && !child.stdin.writableEnded) child.stdin.end(wav.subarray(1000));
  });
  const status = await new Promise((resolve) => child.on('close', resolve));
  clearTimeout(timer);
  assert.equal(status, 0, stderr);
  const lines = stdout.trim().split('\n');
  assert.ok(lines.includes('tick'));
  assert.equal(lines.at(-1), JSON.stringify(speech.oneTwoThree.text));
});
