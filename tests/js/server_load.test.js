'use strict';
// `whisper-napi serve` under load, as a child process: 50 clients send 200
// requests of mixed sizes and formats, some cancelled in the middle, some
// malformed. Every request gets its correct answer or the documented error,
// no upload stays in the temporary folder, and the server's memory comes
// back near its level from before the load. Most requests are short and each
// transcription has one thread, so that two processors carry it.
const test = require('node:test');
// The server loads the package's own build (build/Release), and the tests
// use curl and nginx; the Windows runner has neither.
if (process.platform === 'win32') {
  test('the transcription server', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { models } = require('./addon');
const { speech, longSpeechPcm, wavOf } = require('./speech');
const { startServe, rssOf } = require('./serve_child');
const seededRandom = require('./seeded_random');
const { hangTimeout } = require('./time_limits');

const CLIENTS = 50;
const REQUESTS = 200;
const MAX_UPLOAD_MB = 8;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-server-load-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

const short = [speech.oneTwoThree, speech.helloWorld, speech.redGreenBlue, speech.stopGoLeftRight, speech.twoUtterances]
  .map((s) => ({ bytes: fs.readFileSync(s.file), text: s.text.trim() }));
const medium = wavOf(longSpeechPcm(20));
const long = wavOf(longSpeechPcm(120));
const tooLarge = Buffer.alloc(MAX_UPLOAD_MB * 1048576 + 4096);
const notAudio = Buffer.from('this is not audio\n'.repeat(200));
const FORMATS = ['json', 'text', 'srt', 'vtt', 'verbose_json'];

function form(bytes, fields) {
  const body = new FormData();
  if (bytes) body.append('file', new Blob([bytes]), 'audio.wav');
  for (const [name, value] of Object.entries(fields)) body.append(name, value);
  return body;
}

async function post(base, body, signal) {
  const res = await fetch(`${base}/v1/audio/transcriptions`, { method: 'POST', body, signal });
  const text = await res.text();
  return { status: res.status, text, json: res.headers.get('content-type').startsWith('application/json') ? JSON.parse(text) : null };
}

function expectError(r, status, param) {
  assert.equal(r.status, status, r.text);
  assert.deepEqual(Object.keys(r.json.error), ['message', 'type', 'param', 'code']);
  if (param) assert.equal(r.json.error.param, param);
}

// A raw request whose body stops half-way: the client goes away.
function truncated(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      const boundary = 'cut-here';
      socket.write(`POST /v1/audio/transcriptions HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
        `Content-Type: multipart/form-data; boundary=${boundary}\r\nContent-Length: 400000\r\n\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a.wav"\r\n\r\n`);
      socket.write(short[0].bytes.subarray(0, 8000), () => setTimeout(() => { socket.destroy(); resolve(); }, 20));
    });
    socket.on('error', reject);
  });
}

// Each kind of request and how its answer is checked.
const KINDS = {
  async short(base, i) {
    const sample = short[i % short.length];
    const format = FORMATS[i % FORMATS.length];
    const fields = { model: 'whisper-1', response_format: format };
    if (format === 'verbose_json') fields['timestamp_granularities[]'] = 'segment';
    const r = await post(base, form(sample.bytes, fields));
    assert.equal(r.status, 200, r.text);
    if (format === 'json') assert.deepEqual(r.json, { text: sample.text });
    else if (format === 'verbose_json') {
      assert.equal(r.json.text, sample.text);
      assert.ok(r.json.segments.length > 0);
    } else if (format === 'text') assert.equal(r.text, `${sample.text}\n`);
    else assert.ok(r.text.replace(/\s+/g, ' ').includes(sample.text), r.text);
  },
  async medium(base) {
    const r = await post(base, form(medium, { model: 'whisper-1', response_format: 'verbose_json' }));
    assert.equal(r.status, 200, r.text);
    assert.ok(r.json.segments.length > 1);
    assert.ok(r.json.text.startsWith('one two three'), r.json.text);
  },
  async cancelled(base, i, random) {
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 30 + Math.floor(random() * 400));
    await assert.rejects(post(base, form(long, { model: 'whisper-1' }), controller.signal), { name: 'AbortError' });
  },
  async noFile(base) {
    expectError(await post(base, form(null, { model: 'whisper-1' })), 400, 'file');
  },
  async badFormat(base) {
    expectError(await post(base, form(short[0].bytes, { model: 'whisper-1', response_format: 'xml' })), 400, 'response_format');
  },
  async notAudio(base) {
    expectError(await post(base, form(notAudio, { model: 'whisper-1' })), 415, 'file');
  },
  async tooLarge(base) {
    const r = await post(base, form(tooLarge, { model: 'whisper-1' })).catch((error) => ({ error }));
    // The server answers before the upload ends and closes: the client may
    // see the answer or only the closed connection.
    if (!r.error) expectError(r, 413);
  },
  async garbage(base) {
    const res = await fetch(`${base}/v1/audio/transcriptions`, {
      method: 'POST', headers: { 'Content-Type': 'multipart/form-data; boundary=xyz' }, body: 'no parts here at all',
    });
    expectError({ status: res.status, text: '', json: await res.json() }, 400);
  },
  async truncated(base, i, random, port) {
    await truncated(port);
  },
  async models(base) {
    const list = await (await fetch(`${base}/v1/models`)).json();
    assert.deepEqual(list.data.map((m) => m.id), ['test-words.en']);
  },
  async health(base) {
    const res = await fetch(`${base}/health`);
    assert.equal(res.status, 200);
    assert.equal((await res.json()).status, 'ok');
  },
};

// 200 requests: mostly short ones; a transcription costs most, so fewer of
// those than of the requests answered without one.
function plan(random) {
  const kinds = [];
  const counts = {
    medium: 6, cancelled: 14, models: 20, health: 10, noFile: 14, badFormat: 14, notAudio: 14, tooLarge: 8,
    garbage: 14, truncated: 14,
  };
  for (const [kind, n] of Object.entries(counts)) for (let i = 0; i < n; i++) kinds.push(kind);
  while (kinds.length < REQUESTS) kinds.push('short');
  for (let i = kinds.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [kinds[i], kinds[j]] = [kinds[j], kinds[i]];
  }
  return kinds;
}

async function health(base) {
  return (await fetch(`${base}/health`)).json();
}

async function waitFor(check, what) {
  const deadline = Date.now() + hangTimeout(120000);
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(`timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('50 clients, 200 requests: every answer right, no upload left, memory back near its level', async (t) => {
  const server = await startServe(['--model', models.words, '--jobs', '2', '--threads', '1', '--max-queue', '64',
    '--max-upload-mb', String(MAX_UPLOAD_MB), '--no-gpu'], { env: { TMPDIR: tmp } });
  const [uploads] = fs.readdirSync(tmp).filter((f) => f.startsWith('whisper-napi-serve-')).map((f) => path.join(tmp, f));
  assert.ok(uploads, 'the server made its uploads folder in TMPDIR');
  t.after(() => server.child.kill('SIGKILL'));
  const random = seededRandom(31);

  const run = async (kinds) => {
    let next = 0;
    const failures = [];
    const client = async () => {
      while (next < kinds.length) {
        const i = next++;
        await KINDS[kinds[i]](server.base, i, random, server.port).catch((error) => failures.push(`${i} ${kinds[i]}: ${error.stack} ${error.cause ? error.cause.stack : ''}`));
      }
    };
    await Promise.all(Array.from({ length: CLIENTS }, client));
    assert.deepEqual(failures, [], server.stderr());
    await waitFor(async () => (await health(server.base)).inFlight === 0, 'no request is in flight');
  };

  // A first round brings the memory to its working level.
  await run(plan(seededRandom(7)).slice(0, 30));
  const before = rssOf(server.pid);
  await run(plan(random));
  await new Promise((resolve) => setTimeout(resolve, 500));
  const after = rssOf(server.pid);
  const mb = (n) => (n / 1048576).toFixed(1);
  t.diagnostic(`server RSS: ${mb(before)} MB before the load, ${mb(after)} MB after`);
  assert.ok(after < before * 1.25 + 32 * 1048576, `RSS ${mb(before)} MB before, ${mb(after)} MB after`);
  assert.deepEqual(fs.readdirSync(uploads), [], 'no upload left behind');

  // SIGTERM ends it with status 0 and removes the folder.
  server.child.kill('SIGTERM');
  assert.deepEqual(await server.exited, { status: 0, signal: null });
  assert.equal(fs.existsSync(uploads), false, 'the uploads folder is removed');
});
