'use strict';
// The transcription server with clients nobody here wrote: OpenAI's official
// client for every response format, curl for the errors, and a client that
// goes away in the middle of its transcription.
const test = require('node:test');
// The server loads the package's own build (build/Release), and the tests
// use curl and nginx; the Windows runner has neither.
if (process.platform === 'win32') {
  test('the transcription server', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addon, models } = require('./addon');
const { speech, longSpeechPcm, readPcm16, wavOf } = require('./speech');
const { createServer } = require('../../lib/server');
const { runChild } = require('./child');
const { hangTimeout } = require('./time_limits');

const { WhisperContext } = addon;
// The server's uploads folder is made under this one, so that the tests see
// every file it leaves.
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-server-test-'));
for (const name of ['TMPDIR', 'TMP', 'TEMP']) process.env[name] = tmp;
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// Servers still open when the tests end (a test that failed before its
// close()), closed then so that the process can end.
const open = new Set();
test.after(async () => {
  for (const close of open) await close();
});

async function startServer(options = {}) {
  const context = options.context || new WhisperContext({ filePath: models.words, useGpu: false, parallelJobs: 2 });
  const server = createServer({ context, jobs: 2, ...options });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const close = async () => {
    open.delete(close);
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
    if (!options.context) await context.release();
  };
  open.add(close);
  return { server, base, context, close };
}

// The uploads folder the server made for itself.
function uploadsOf() {
  return fs.readdirSync(os.tmpdir()).filter((f) => f.startsWith('whisper-napi-serve-'))
    .map((f) => path.join(os.tmpdir(), f));
}

async function openaiClient(base, apiKey = 'not-needed') {
  const { default: OpenAI } = await import('openai');
  return new OpenAI({ apiKey, baseURL: `${base}/v1`, maxRetries: 0 });
}

// curl's answer: { status, body } (body parsed when it is JSON).
async function curl(args) {
  const r = await runChild('curl', ['-sS', '-o', '-', '-w', '\n%{http_code}', ...args]);
  const lines = r.stdout.split('\n');
  const status = Number(lines.pop());
  const text = lines.join('\n');
  let body = text;
  try { body = JSON.parse(text); } catch { /* not JSON */ }
  return { status, body };
}

test('the official client gets every response format, equal to the module\'s own result', async () => {
  const { base, context, close } = await startServer();
  const client = await openaiClient(base);
  const own = await context.transcribeFile(speech.oneTwoThree.file, { tokens: true, temperature: 0 }).promise;
  const file = () => fs.createReadStream(speech.oneTwoThree.file);

  const json = await client.audio.transcriptions.create({ file: file(), model: 'whisper-1' });
  assert.deepEqual(json, { text: own.result.trim() });
  const text = await client.audio.transcriptions.create({ file: file(), model: 'whisper-1', response_format: 'text' });
  assert.equal(text.trim(), own.result.trim());
  const { formatSrt, formatVtt } = require('../../lib/format');
  assert.equal(await client.audio.transcriptions.create({ file: file(), model: 'whisper-1', response_format: 'srt' }), formatSrt(own));
  assert.equal(await client.audio.transcriptions.create({ file: file(), model: 'whisper-1', response_format: 'vtt' }), formatVtt(own));

  const verbose = await client.audio.transcriptions.create({
    file: file(), model: 'whisper-1', response_format: 'verbose_json', timestamp_granularities: ['word', 'segment'],
  });
  assert.equal(verbose.task, 'transcribe');
  assert.equal(verbose.language, 'english');
  assert.equal(verbose.text, own.result.trim());
  // The audio's length, not where its last segment ends.
  assert.equal(verbose.duration, Math.round(readPcm16(speech.oneTwoThree.file).length / 32) / 1000);
  assert.deepEqual(verbose.segments.map((s) => [s.id, s.start, s.end, s.text]),
    own.segments.map((s, i) => [i, s.t0 / 1000, s.t1 / 1000, s.text]));
  assert.deepEqual(verbose.segments[0].tokens, own.segments[0].tokens.map((t) => t.id));
  for (const s of verbose.segments) {
    for (const key of ['temperature', 'avg_logprob', 'compression_ratio', 'no_speech_prob']) {
      assert.equal(typeof s[key], 'number', key);
    }
    assert.ok(s.avg_logprob <= 0);
  }
  assert.deepEqual(verbose.words, own.segments.flatMap((s) => s.words).map((w) => ({
    word: w.text.trim(), start: w.t0 / 1000, end: w.t1 / 1000,
  })));
  assert.deepEqual(verbose.words.map((w) => w.word), ['one', 'two', 'three']);

  const translated = await client.audio.translations.create({ file: file(), model: 'whisper-1' });
  assert.equal(typeof translated.text, 'string');
  const list = await client.models.list();
  assert.deepEqual(list.data.map((m) => m.id), ['test-words.en']);
  await close();
});

test('errors come in OpenAI\'s shape with the right status, and uploads never stay behind', async () => {
  const { base, close } = await startServer({ apiKey: 'secret', maxUploadMb: 0.05 });
  const auth = ['-H', 'Authorization: Bearer secret'];
  const url = `${base}/v1/audio/transcriptions`;
  const small = speech.oneTwoThree.file; // 27 kB, under the limit
  const notAudio = path.join(os.tmpdir(), `whisper-napi-not-audio-${process.pid}.txt`);
  fs.writeFileSync(notAudio, 'this is not audio\n'.repeat(100));
  const big = path.join(os.tmpdir(), `whisper-napi-big-${process.pid}.wav`);
  fs.writeFileSync(big, Buffer.alloc(200000));

  const cases = [
    ['no key', [url, '-F', `file=@${small}`, '-F', 'model=whisper-1'], 401, null, 'invalid_api_key'],
    ['a wrong key', [url, '-H', 'Authorization: Bearer secreT', '-F', `file=@${small}`, '-F', 'model=whisper-1'], 401, null, 'invalid_api_key'],
    ['no file', [url, ...auth, '-F', 'model=whisper-1'], 400, 'file'],
    ['no model', [url, ...auth, '-F', `file=@${small}`], 400, 'model'],
    ['a bad format', [url, ...auth, '-F', `file=@${small}`, '-F', 'model=m', '-F', 'response_format=xml'], 400, 'response_format'],
    ['a bad temperature', [url, ...auth, '-F', `file=@${small}`, '-F', 'model=m', '-F', 'temperature=7'], 400, 'temperature'],
    ['words without verbose_json', [url, ...auth, '-F', `file=@${small}`, '-F', 'model=m', '-F', 'timestamp_granularities[]=word'], 400, 'timestamp_granularities'],
    ['not multipart', [url, ...auth, '-H', 'Content-Type: application/json', '-d', '{}'], 400, null],
    ['too large', [url, ...auth, '-F', `file=@${big}`, '-F', 'model=m'], 413, null, 'file_too_large'],
    ['not audio', [url, ...auth, '-F', `file=@${notAudio};filename=../../etc/passwd`, '-F', 'model=m'], 415, 'file', 'unsupported_audio'],
    ['an unknown route', [`${base}/v1/nothing`, ...auth], 404, null],
  ];
  for (const [label, args, status, param, code] of cases) {
    const r = await curl(args);
    assert.equal(r.status, status, `${label}: ${JSON.stringify(r.body)}`);
    assert.deepEqual(Object.keys(r.body.error), ['message', 'type', 'param', 'code'], label);
    assert.ok(r.body.error.message.length > 0, label);
    if (param !== null) assert.equal(r.body.error.param, param, label);
    if (code) assert.equal(r.body.error.code, code, label);
    assert.ok(!JSON.stringify(r.body).includes(os.tmpdir()), `${label}: no server path in the answer`);
  }
  const health = await curl([`${base}/health`]);
  assert.equal(health.status, 200);
  assert.equal(health.body.status, 'ok');
  for (const folder of uploadsOf()) assert.deepEqual(fs.readdirSync(folder), [], 'no upload left behind');
  fs.rmSync(notAudio);
  fs.rmSync(big);
  await close();
});

test('a client that goes away cancels its transcription; past the queue, 429', async () => {
  const context = new WhisperContext({ filePath: models.words, useGpu: false });
  const { base, close } = await startServer({ context, jobs: 1, maxQueue: 0 });
  // Long enough that its transcription outlasts the checks below by far.
  const long = path.join(os.tmpdir(), `whisper-napi-long-${process.pid}.wav`);
  fs.writeFileSync(long, wavOf(longSpeechPcm(600)));

  const controller = new AbortController();
  const client = await openaiClient(base);
  const first = client.audio.transcriptions.create({ file: fs.createReadStream(long), model: 'm' }, { signal: controller.signal });
  await waitFor(async () => (await (await fetch(`${base}/health`)).json()).inFlight === 1, 'the request is in flight');
  const busy = await curl([`${base}/v1/audio/transcriptions`, '-F', `file=@${speech.oneTwoThree.file}`, '-F', 'model=m']);
  assert.equal(busy.status, 429);
  assert.equal(busy.body.error.code, 'rate_limit_exceeded');
  controller.abort();
  await assert.rejects(first);
  // The job ends at its next check, long before its transcription would.
  await waitFor(async () => (await (await fetch(`${base}/health`)).json()).inFlight === 0, 'the cancelled job has ended');
  const after = await curl([`${base}/v1/audio/transcriptions`, '-F', `file=@${speech.oneTwoThree.file}`, '-F', 'model=m']);
  assert.equal(after.status, 200, JSON.stringify(after.body));
  assert.equal(after.body.text, speech.oneTwoThree.text.trim());
  for (const folder of uploadsOf()) assert.deepEqual(fs.readdirSync(folder), []);
  fs.rmSync(long);
  await close();
  await context.release();
});

test('an upload that stalls is answered 408 and dropped; so is one past the request time', async () => {
  const net = require('node:net');
  // The server's own 408 comes after the upload is removed; Node's (the
  // request time) before the server hears of it, which removes it soon after.
  const cases = [
    ['stalled', { uploadIdleMs: 300 }, 408, /"code":"request_timeout"/, false],
    ['too slow overall', { uploadIdleMs: 0, headersTimeoutMs: 400, requestTimeoutMs: 500 }, 408, /408/, true],
  ];
  for (const [label, options, status, body, soon] of cases) {
    const { server, close } = await startServer(options);
    const answer = await new Promise((resolve, reject) => {
      const socket = net.connect(server.address().port, '127.0.0.1', () => {
        socket.write('POST /v1/audio/transcriptions HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
          'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n' +
          '--b\r\nContent-Disposition: form-data; name="file"; filename="a.wav"\r\n\r\nRIFF');
        // A byte every 100 ms keeps the stalled-upload bound away, not the request's.
        const drip = label === 'stalled' ? null : setInterval(() => socket.write('x'), 100);
        let text = '';
        socket.setEncoding('utf8');
        socket.on('data', (d) => { text += d; });
        socket.on('close', () => { clearInterval(drip); resolve(text); });
        socket.on('error', () => {});
      });
      socket.on('error', reject);
    });
    assert.match(answer, new RegExp(`^HTTP/1.1 ${status} `), `${label}: ${answer}`);
    assert.match(answer, body, label);
    if (soon) await waitFor(async () => uploadsOf().every((folder) => fs.readdirSync(folder).length === 0), `${label}: the upload is removed`);
    for (const folder of uploadsOf()) assert.deepEqual(fs.readdirSync(folder), [], `${label}: no upload left behind`);
    await close();
  }
});

// Polls until `check` holds; fails (instead of hanging) past the time limit.
async function waitFor(check, what) {
  const deadline = Date.now() + hangTimeout(60000);
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(`timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
