'use strict';
// whisper-napi download and models against a real HTTP server on 127.0.0.1
// (tests/js/model_server.js): redirects with the published digest, a resumed
// download, a wrong digest, a missing file, a file that is no usable model,
// and models found in the cache by name.
const test = require('node:test');
// The command and the package entry load the package's own build
// (build/Release); the Windows runner builds into another folder.
if (process.platform === 'win32') {
  test('the command line', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { models } = require('./addon');
const { speech } = require('./speech');
const { HANG_MS, runCli } = require('./cli_run');

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The server serves base.en (the test model), tiny.en (whisper.cpp's
// tensorless test model, which the model check refuses) and silero-v6.2.0.
function startServer(t) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, 'model_server.js'), String(HANG_MS),
      `base.en=${models.words}`, `tiny.en=${models.tensorless}`, `silero-v6.2.0=${models.vad}`], { stdio: ['ignore', 'pipe', 'inherit'] });
    t.after(() => process.kill(child.pid));
    const requests = [];
    let buffered = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      buffered += d;
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const message = JSON.parse(buffered.slice(0, newline));
        buffered = buffered.slice(newline + 1);
        if (message.port) resolve({ url: (mode) => `http://127.0.0.1:${message.port}/${mode}`, requests });
        else requests.push(message);
      }
    });
    child.on('error', reject);
    child.on('exit', (status) => reject(new Error(`model server exited with ${status}`)));
  });
}

function cacheFor(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-cache-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function assertOneSentence(stderr, pattern) {
  const lines = stderr.split('\n').filter(Boolean);
  assert.equal(lines.length, 1, stderr);
  assert.doesNotMatch(stderr, /\n\s+at /);
  assert.match(lines[0], pattern);
}

test('download follows the redirect, checks the published digest, and the cache serves --model by name', async (t) => {
  const server = await startServer(t);
  const cache = cacheFor(t);
  const env = { WHISPER_NAPI_MODELS: cache };
  const r = await runCli(['download', 'base.en', 'silero-v6.2.0', '--base-url', server.url('ok')], { env });
  assert.equal(r.status, 0, r.stderr);
  const base = path.join(cache, 'ggml-base.en.bin');
  const vad = path.join(cache, 'ggml-silero-v6.2.0.bin');
  assert.equal(r.stdout, `${base}\n${vad}\n`);
  assert.match(r.stderr, /ggml-base\.en\.bin: 17\.8 MB, SHA-256 verified/);
  assert.equal(sha256(base), sha256(models.words));
  assert.equal(sha256(vad), sha256(models.vad));
  assert.deepEqual(fs.readdirSync(cache).sort(), ['ggml-base.en.bin', 'ggml-silero-v6.2.0.bin']);
  assert.deepEqual(server.requests.map((q) => q.url), ['/ok/ggml-base.en.bin', '/files/ok/ggml-base.en.bin',
    '/ok/ggml-silero-v6.2.0.bin', '/files/ok/ggml-silero-v6.2.0.bin']);

  const list = await runCli(['models'], { env });
  assert.equal(list.status, 0, list.stderr);
  assert.deepEqual(list.stdout.split('\n').filter(Boolean).map((l) => l.split(/\s{2,}/)),
    [['base.en', '17.8 MB', base], ['silero-v6.2.0', '0.9 MB', vad]]);

  // A model in the cache is not fetched again; WHISPER_NAPI_MODEL_URL stands for --base-url.
  const requests = server.requests.length;
  const again = await runCli(['download', 'base.en', 'tiny'], { env: { ...env, WHISPER_NAPI_MODEL_URL: server.url('ok') } });
  assert.equal(again.status, 1, again.stderr);
  assert.equal(again.stdout, `${base}\n`);
  assert.match(again.stderr, /^ggml-base\.en\.bin: already downloaded\nwhisper-napi: Cannot download tiny from http:\/\/127\.0\.0\.1:\d+\/ok\/ggml-tiny\.bin: /);
  assert.deepEqual(server.requests.slice(requests).map((q) => q.url), ['/ok/ggml-tiny.bin']);

  const used = await runCli(['transcribe', speech.helloWorld.file, '--model', 'base.en', '--vad-model', 'silero-v6.2.0', '--threads', '1'], { env });
  assert.equal(used.status, 0, used.stderr);
  assert.match(used.stdout, /\]  hello world\n$/);
});

test('an interrupted download resumes with a Range request', async (t) => {
  const server = await startServer(t);
  const cache = cacheFor(t);
  const env = { WHISPER_NAPI_MODELS: cache };
  const part = path.join(cache, 'ggml-base.en.bin.part');
  const size = fs.statSync(models.words).size;

  const cut = await runCli(['download', 'base.en', '--base-url', server.url('cut')], { env });
  assert.equal(cut.status, 1, cut.stderr);
  assertOneSentence(cut.stderr, /^whisper-napi: Cannot download base\.en from .*: The download stopped after \d+ of \d+ bytes; the same command resumes it$/);
  assert.deepEqual(fs.readdirSync(cache), ['ggml-base.en.bin.part']);
  const half = fs.statSync(part).size;
  assert.ok(half > 0 && half < size, `partial file of ${half} bytes`);

  const resumed = await runCli(['download', 'base.en', '--base-url', server.url('cut')], { env });
  assert.equal(resumed.status, 0, resumed.stderr);
  assert.deepEqual(server.requests.at(-1), { url: '/files/cut/ggml-base.en.bin', range: `bytes=${half}-` });
  assert.deepEqual(fs.readdirSync(cache), ['ggml-base.en.bin']);
  assert.equal(sha256(path.join(cache, 'ggml-base.en.bin')), sha256(models.words));
});

test('a download that fails leaves nothing in the cache', async (t) => {
  const server = await startServer(t);
  const rows = [
    { name: 'wrong published digest', args: ['base.en', '--base-url', server.url('baddigest')],
      error: /SHA-256 is [0-9a-f]{64}, not the published 0{64}; it was removed$/ },
    { name: 'wrong --sha256', args: ['base.en', '--base-url', server.url('ok'), '--sha256', 'ab'.repeat(32)],
      error: /not the published (ab){32}; it was removed$/ },
    { name: 'not on the server', args: ['tiny', '--base-url', server.url('ok')], error: /HTTP 404 Not Found$/ },
    { name: 'no usable model', args: ['tiny.en', '--base-url', server.url('ok')],
      error: /The downloaded file is not a usable model; it was removed: Failed to initialize whisper context: .+: is truncated: 167 of its 167 tensors are missing .+$/ },
  ];
  for (const row of rows) {
    const cache = cacheFor(t);
    const r = await runCli(['download', ...row.args], { env: { WHISPER_NAPI_MODELS: cache } });
    assert.equal(r.status, 1, `${row.name}: ${r.stderr}`);
    assertOneSentence(r.stderr, row.error);
    assert.deepEqual(fs.readdirSync(cache), [], row.name);
  }
});
