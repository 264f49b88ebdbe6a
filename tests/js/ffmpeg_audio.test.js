'use strict';
// Formats the module does not decode itself go through ffmpeg when there is
// one (on PATH, or named by WHISPER_NAPI_FFMPEG): M4A transcribes as the WAV
// it was made from, from a file and from standard input; the program gets
// the input as an absolute file: URL that no file name turns into an
// option; its exit status and last error line are the cause of a failure;
// stop() ends it. Without ffmpeg such files are refused with the format and
// the fix, the command line naming the file once.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { addon, addonPath, models } = require('./addon');
const { speech } = require('./speech');
const { runChild } = require('./child');
const { runCli } = require('./cli_run');

const { WhisperContext, WhisperVadContext } = addon;
const source = speech.twoUtterances.file;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-ffmpeg-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// The tests need Debian's ffmpeg and a POSIX shell for its stand-ins.
const POSIX = process.platform !== 'win32';
const needsPosix = { skip: !POSIX && 'ffmpeg and its stand-ins are Linux programs' };
const m4a = path.join(dir, 'speech.m4a');
if (POSIX) execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', source, '-c:a', 'aac', '-b:a', '96k', m4a]);
// A name that would be an option if it were handed to ffmpeg as it is.
const dashed = path.join(dir, '-y.m4a');
if (POSIX) fs.copyFileSync(m4a, dashed);
const REFUSED = 'is MP4/M4A, which needs ffmpeg: install ffmpeg or convert to WAV/FLAC/MP3/Ogg/Opus';

// A stand-in for ffmpeg: a shell script.
function fakeFfmpeg(name, body) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return file;
}

async function transcribe(file, options = {}) {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  try {
    return await ctx.transcribeFile(file, { maxThreads: 1, ...options }).promise;
  } finally {
    await ctx.release();
  }
}

// The module in a child process with `env` over the test's environment.
const childScript = `
  const { WhisperContext } = require(${JSON.stringify(addonPath)});
  const ctx = new WhisperContext({ filePath: ${JSON.stringify(models.words)}, useGpu: false });
  ctx.transcribeFile(process.argv[1], { maxThreads: 1 }).promise.then(
    (r) => console.log(JSON.stringify({ result: r.result })),
    (e) => console.log(JSON.stringify({ message: e.message, code: e.code, cause: e.cause && e.cause.message })));
`;
async function inChild(file, env, input) {
  const r = await runChild(process.execPath, ['-e', childScript, file], { env: { ...process.env, ...env }, input });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('M4A through ffmpeg transcribes as the WAV, from a file, standard input and a dashed name', needsPosix, async () => {
  const expected = await transcribe(source);
  const actual = await transcribe(m4a);
  assert.equal(actual.result, expected.result);
  actual.segments.forEach((s, i) => assert.ok(Math.abs(s.t0 - expected.segments[i].t0) <= 30 &&
    Math.abs(s.t1 - expected.segments[i].t1) <= 30, JSON.stringify(actual.segments)));
  assert.deepEqual(await inChild('-', {}, fs.readFileSync(m4a)), { result: expected.result });
  assert.deepEqual(await inChild(path.relative(process.cwd(), dashed), {}), { result: expected.result });
  const vad = new WhisperVadContext({ filePath: models.vad, useGpu: false, nThreads: 1 });
  assert.equal((await vad.detectSpeechFile(m4a)).length, (await vad.detectSpeechFile(source)).length);
  await vad.release();
});

test('without ffmpeg, M4A is refused with the format and the fix', needsPosix, async () => {
  for (const env of [{ PATH: dir }, { WHISPER_NAPI_FFMPEG: '', PATH: path.join(dir, 'none') }]) {
    assert.deepEqual(await inChild(m4a, env), {
      message: `Failed to load audio file: ${m4a}`, code: 'ERR_WHISPER_AUDIO', cause: `${m4a}: ${REFUSED}`,
    });
  }
  const missing = path.join(dir, 'no-ffmpeg');
  assert.deepEqual((await inChild(m4a, { WHISPER_NAPI_FFMPEG: missing })).cause,
    `${m4a}: is MP4/M4A, which needs ffmpeg: WHISPER_NAPI_FFMPEG names ${missing}, which is no program that can be run`);
  // The module's own formats need no ffmpeg.
  assert.deepEqual(await inChild(source, { PATH: dir }), { result: speech.twoUtterances.text });
});

test('the command line names a refused file once', needsPosix, async () => {
  const r = await runCli(['transcribe', m4a, '--model', models.words], { env: { PATH: dir } });
  assert.equal(r.status, 1);
  assert.match(r.stderr, new RegExp(`Cannot transcribe ${m4a.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: Failed to load audio file: ${REFUSED}\n`));
  assert.equal(r.stderr.split(m4a).length - 1, 1, r.stderr);
});

test('ffmpeg gets the file as an absolute file: URL; its status and last error line are the cause', needsPosix, async () => {
  const args = path.join(dir, 'args.txt');
  const failing = fakeFfmpeg('failing', `printf '%s\\n' "$@" > '${args}'\necho 'first line' >&2\necho "$6: Invalid data found when processing input" >&2\nexit 3`);
  const r = await inChild(path.relative(process.cwd(), dashed), { WHISPER_NAPI_FFMPEG: failing });
  const relative = path.relative(process.cwd(), dashed);
  assert.equal(r.cause, `${relative}: is MP4/M4A, and ffmpeg could not decode it (exit status 3: Invalid data found when processing input)`);
  const given = fs.readFileSync(args, 'utf8').split('\n');
  const url = given[given.indexOf('-i') + 1];
  assert.ok(url.startsWith('file:/'), url);
  assert.equal(path.resolve(url.slice('file:'.length)), dashed);
  assert.deepEqual(given.slice(-4), ['-f', 'f32le', 'pipe:1', '']);
  // Output but a failure status is still a failure; output of no frames is none.
  const silent = fakeFfmpeg('silent', 'exit 0');
  assert.equal((await inChild(m4a, { WHISPER_NAPI_FFMPEG: silent })).cause, `${m4a}: is MP4/M4A, and holds no audio frames`);
});

test('stop() ends a job whose ffmpeg does not finish, and the program with it', needsPosix, async () => {
  const pidFile = path.join(dir, 'pid');
  const hanging = fakeFfmpeg('hanging', `echo $$ > '${pidFile}'\nexec sleep 600`);
  const previous = process.env.WHISPER_NAPI_FFMPEG;
  process.env.WHISPER_NAPI_FFMPEG = hanging;
  try {
    const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
    const job = ctx.transcribeFile(m4a, { maxThreads: 1 });
    while (!fs.existsSync(pidFile) || fs.readFileSync(pidFile, 'utf8') === '') await new Promise((r) => setTimeout(r, 20));
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    job.stop();
    await assert.rejects(job.promise, /Transcription cancelled/);
    assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
    await ctx.release();
  } finally {
    if (previous === undefined) delete process.env.WHISPER_NAPI_FFMPEG;
    else process.env.WHISPER_NAPI_FFMPEG = previous;
  }
});

// In this process, so that it runs on every platform: the environment the
// module reads is the process's own.
test('an MP4 header is refused with the fix without ffmpeg, and gets the status of a failing one, on every platform', async () => {
  const stub = path.join(dir, 'stub.m4a');
  fs.writeFileSync(stub, Buffer.concat([Buffer.from([0, 0, 0, 0x18]), Buffer.from('ftypM4A \0\0\0\0M4A isom'), Buffer.alloc(64)]));
  const saved = { PATH: process.env.PATH, WHISPER_NAPI_FFMPEG: process.env.WHISPER_NAPI_FFMPEG };
  process.env.PATH = path.join(dir, 'none');
  delete process.env.WHISPER_NAPI_FFMPEG;
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  try {
    await assert.rejects(ctx.transcribeFile(stub, { maxThreads: 1 }).promise, (e) => {
      assert.equal(e.code, 'ERR_WHISPER_AUDIO');
      assert.equal(e.cause.message, `${stub}: ${REFUSED}`);
      return true;
    });
    // A program that refuses ffmpeg's arguments (Node.js itself): started,
    // its exit status and last error line read back, on every platform.
    process.env.WHISPER_NAPI_FFMPEG = process.execPath;
    await assert.rejects(ctx.transcribeFile(stub, { maxThreads: 1 }).promise, (e) => {
      assert.match(e.cause.message, /: is MP4\/M4A, and ffmpeg could not decode it \(exit status 9: .*bad option: -[a-z_]+\)$/);
      return true;
    });
  } finally {
    process.env.PATH = saved.PATH;
    if (saved.WHISPER_NAPI_FFMPEG === undefined) delete process.env.WHISPER_NAPI_FFMPEG;
    else process.env.WHISPER_NAPI_FFMPEG = saved.WHISPER_NAPI_FFMPEG;
    await ctx.release();
  }
});
