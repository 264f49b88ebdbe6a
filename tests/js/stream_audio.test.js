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

// An endless stream is refused while it is read, with the reason at once: no
// audio in its first megabyte, or more bytes than 4 hours of its format take
// (a 1 kHz 8-bit WAV here: 4 hours are under 16 MB). The writer goes on until
// the reader has gone.
function endlessWav() {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1'); header.writeUInt32LE(0xffffffff, 4);
  header.write('WAVEfmt ', 8, 'latin1'); header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22); header.writeUInt32LE(1000, 24); header.writeUInt32LE(1000, 28);
  header.writeUInt16LE(1, 32); header.writeUInt16LE(8, 34);
  header.write('data', 36, 'latin1'); header.writeUInt32LE(0xffffffff, 40);
  return header;
}

test('endless streams are refused as they are read: not audio, or past 4 hours', async (t) => {
  const cases = [
    ['/dev/zero by path', null, /\/dev\/zero: is no audio stream that can be decoded/],
    ['zeros on standard input', Buffer.alloc(0), /standard input: is no audio stream that can be decoded/],
    ['an endless WAV on standard input', endlessWav(), /standard input: holds more than 4 hours of audio/],
  ];
  for (const [name, head, reason] of cases) {
    if (head === null && !posix) continue;
    const args = ['-e', `
      const { WhisperContext } = require(${JSON.stringify(require.resolve('./addon'))}).addon;
      const ctx = new WhisperContext({ filePath: ${JSON.stringify(models.words)}, useGpu: false });
      ctx.transcribeFile(${JSON.stringify(head === null ? '/dev/zero' : '-')}).promise.then(
        () => console.log('resolved'), (e) => { console.log(e.cause.message); process.exit(0); });`];
    const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stdin.on('error', () => {});
    if (head !== null) {
      const zeros = Buffer.alloc(1 << 16);
      child.stdin.write(head);
      const pump = () => { while (child.stdin.writable && child.stdin.write(zeros)); };
      child.stdin.on('drain', pump);
      pump();
    }
    const status = await new Promise((resolve) => child.on('close', resolve));
    t.diagnostic(`${name}: ${out.trim()}`);
    assert.equal(status, 0, name);
    assert.match(out, reason, name);
  }
});
