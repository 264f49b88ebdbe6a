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
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { models } = require('./addon');
const { speech } = require('./speech');
const { CLI, HANG_MS, runCli } = require('./cli_run');
const { runChild } = require('./child');

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
// The ETag model_server.js gives a file.
const etagOf = (file) => `"${sha256(file).slice(0, 16)}"`;

// The server serves base.en (the test model), tiny.en (whisper.cpp's
// tensorless test model, which the model check refuses) and silero-v6.2.0.
// custom-q4 is a name outside the known list.
function startServer(t) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, 'model_server.js'), String(HANG_MS),
      `base.en=${models.words}`, `tiny.en=${models.tensorless}`, `silero-v6.2.0=${models.vad}`, `custom-q4=${models.words}`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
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
  // The part, and beside it the version it belongs to.
  assert.deepEqual(fs.readdirSync(cache).sort(), ['ggml-base.en.bin.part', 'ggml-base.en.bin.part.json']);
  const half = fs.statSync(part).size;
  assert.ok(half > 0 && half < size, `partial file of ${half} bytes`);

  const resumed = await runCli(['download', 'base.en', '--base-url', server.url('cut')], { env });
  assert.equal(resumed.status, 0, resumed.stderr);
  assert.deepEqual(server.requests.at(-1), { url: '/files/cut/ggml-base.en.bin', range: `bytes=${half}-`, ifRange: etagOf(models.words) });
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

// The second version model_server.js serves in its "changed" modes.
function changedVersion(file) {
  const data = Buffer.from(fs.readFileSync(file));
  data[Math.floor(data.length / 4)] ^= 0xff;
  return crypto.createHash('sha256').update(data).digest('hex');
}

test('a download resumed after the file changed on the server starts afresh instead of splicing', async (t) => {
  const server = await startServer(t);
  const rows = [
    { mode: 'changed', validator: etagOf(models.words) },
    { mode: 'changeddate', validator: 'Mon, 01 Dec 2025 10:00:00 GMT' },
  ];
  for (const row of rows) {
    const cache = cacheFor(t);
    const env = { WHISPER_NAPI_MODELS: cache };
    const cut = await runCli(['download', 'base.en', '--base-url', server.url(row.mode)], { env });
    assert.equal(cut.status, 1, `${row.mode}: ${cut.stderr}`);
    const resumed = await runCli(['download', 'base.en', '--base-url', server.url(row.mode)], { env });
    assert.equal(resumed.status, 0, `${row.mode}: ${resumed.stderr}`);
    assert.match(resumed.stderr, /ggml-base\.en\.bin: 17\.8 MB, no published SHA-256 to compare with\n$/);
    const asked = server.requests.filter((q) => q.url === `/files/${row.mode}/ggml-base.en.bin`);
    assert.equal(asked.length, 2, row.mode);
    assert.deepEqual(asked.map((q) => q.ifRange), [null, row.validator], `${row.mode}: If-Range holds the first answer's validator`);
    assert.match(asked[1].range, /^bytes=\d+-$/);
    assert.deepEqual(fs.readdirSync(cache), ['ggml-base.en.bin']);
    assert.equal(sha256(path.join(cache, 'ggml-base.en.bin')), changedVersion(models.words), `${row.mode}: the new version, whole`);
  }
});

test('"SHA-256 verified" only when a digest was compared', async (t) => {
  const server = await startServer(t);
  const rows = [
    { name: 'digest of the redirect', args: ['--base-url', server.url('ok')], note: 'SHA-256 verified' },
    { name: 'X-Linked-Etag on the answer that carries the file', args: ['--base-url', server.url('plain')], note: 'no published SHA-256 to compare with' },
    { name: '--sha256', args: ['--base-url', server.url('plain'), '--sha256', sha256(models.words)], note: 'SHA-256 verified' },
  ];
  for (const row of rows) {
    const r = await runCli(['download', 'base.en', ...row.args], { env: { WHISPER_NAPI_MODELS: cacheFor(t) } });
    assert.equal(r.status, 0, `${row.name}: ${r.stderr}`);
    assert.equal(r.stderr, `ggml-base.en.bin: 17.8 MB, ${row.note}\n`, row.name);
  }
});

test('a second download of the same model says that one is running; a stale lock is taken over', async (t) => {
  const server = await startServer(t);
  const cache = cacheFor(t);
  const env = { WHISPER_NAPI_MODELS: cache };
  const args = ['download', 'base.en', '--base-url', server.url('slow'), '--progress'];
  let second = null;
  const first = await runCli(args, {
    env,
    onStderr: (all) => {
      if (!second && /ggml-base\.en\.bin {2}\d+%/.test(all)) second = runCli(args, { env });
    },
  });
  assert.equal(first.status, 0, first.stderr);
  assert.ok(second, first.stderr);
  const other = await second;
  assert.equal(other.status, 1, other.stderr);
  assertOneSentence(other.stderr, new RegExp(`^whisper-napi: Cannot download base\\.en from .*: Another download of ggml-base\\.en\\.bin into ${cache} is running \\(process \\d+\\); wait for it to end \\(or, if none runs, remove .*ggml-base\\.en\\.bin\\.lock\\)$`));
  assert.deepEqual(fs.readdirSync(cache), ['ggml-base.en.bin']);
  assert.equal(sha256(path.join(cache, 'ggml-base.en.bin')), sha256(models.words));

  // The lock of a process that has ended.
  const ended = spawn(process.execPath, ['-e', '']);
  await new Promise((resolve) => ended.on('exit', resolve));
  const vad = path.join(cache, 'ggml-silero-v6.2.0.bin');
  fs.writeFileSync(`${vad}.lock`, `${ended.pid} ${os.hostname()}\n`);
  const r = await runCli(['download', 'silero-v6.2.0', '--base-url', server.url('ok')], { env });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(fs.readdirSync(cache).sort(), ['ggml-base.en.bin', 'ggml-silero-v6.2.0.bin']);
});

test('a server that trickles is given up below the minimum rate; the part is kept for a resume', async (t) => {
  const server = await startServer(t);
  const cache = cacheFor(t);
  const r = await runCli(['download', 'base.en', '--base-url', server.url('trickle'), '--min-rate', '1', '--rate-window', '1'],
    { env: { WHISPER_NAPI_MODELS: cache } });
  assert.equal(r.status, 1, r.stderr);
  assertOneSentence(r.stderr, /^whisper-napi: Cannot download base\.en from .*: The server sent \d bytes in 1 s, less than the minimum of 1000 bytes per second: the download stopped after \d+ of 17827536 bytes; the same command resumes it$/);
  assert.deepEqual(fs.readdirSync(cache).sort(), ['ggml-base.en.bin.part', 'ggml-base.en.bin.part.json']);
});

test('any name the server has can be downloaded; names are checked as file names; a miss suggests names', async (t) => {
  const server = await startServer(t);
  const cache = cacheFor(t);
  const env = { WHISPER_NAPI_MODELS: cache };
  const custom = await runCli(['download', 'custom-q4', '--base-url', server.url('ok')], { env });
  assert.equal(custom.status, 0, custom.stderr);
  assert.equal(custom.stdout, `${path.join(cache, 'ggml-custom-q4.bin')}\n`);
  const used = await runCli(['transcribe', speech.helloWorld.file, '--model', 'custom-q4', '--threads', '1'], { env });
  assert.equal(used.status, 0, used.stderr);
  assert.match(used.stdout, /\]  hello world\n$/);

  const rows = [
    { name: 'base.em', status: 1, error: /HTTP 404 Not Found; known names near it: base\.en(, [\w.-]+)*; whisper-napi download --list shows the known names$/ },
    { name: 'huge', status: 1, error: /HTTP 404 Not Found; whisper-napi download --list shows the known names$/ },
    { name: 'tiny', status: 1, error: /HTTP 404 Not Found$/ },
    { name: '../ggml-base.en', status: 2, error: /"\.\.\/ggml-base\.en" is not a model name: it has a path separator/ },
    { name: 'a\\b', status: 2, error: /is not a model name: it has a path separator/ },
    { name: '..', status: 2, error: /is not a model name: it has "\.\."/ },
    { name: 'a b', status: 2, error: /is not a model name: it has characters other than letters, digits/ },
  ];
  const results = await Promise.all(rows.map((row) => runCli(['download', row.name, '--base-url', server.url('ok')], { env })));
  rows.forEach((row, i) => {
    assert.equal(results[i].status, row.status, `${row.name}: ${results[i].stderr}`);
    assertOneSentence(results[i].stderr, row.error);
  });
  assert.deepEqual(fs.readdirSync(cache), ['ggml-custom-q4.bin']);
});

test('a server that cannot be reached: how to use a mirror, and no credentials in the message', async (t) => {
  // A port with nothing listening: taken, then released.
  const port = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  const cache = cacheFor(t);
  const r = await runCli(['download', 'base.en', '--base-url', `http://someone:s3cret@127.0.0.1:${port}/models`], { env: { WHISPER_NAPI_MODELS: cache } });
  assert.equal(r.status, 1, r.stderr);
  assertOneSentence(r.stderr, new RegExp(`^whisper-napi: Cannot download base\\.en from http://\\*\\*\\*@127\\.0\\.0\\.1:${port}/models/ggml-base\\.en\\.bin: connect ECONNREFUSED 127\\.0\\.0\\.1:${port}; to download from a mirror, give --base-url <url> or set WHISPER_NAPI_MODEL_URL to a folder holding ggml-<name>\\.bin files$`));
  assert.doesNotMatch(r.stderr, /s3cret|someone/);
});

test('a full disk leaves no part behind', { skip: process.getuid() !== 0 && 'needs a mount namespace of its own' }, async (t) => {
  const server = await startServer(t);
  const cache = cacheFor(t);
  // A 4 MB file system as the cache, in a mount namespace of the command's own.
  const script = `mount -t tmpfs -o size=4m tmpfs "$1" || exit 99; "$2" "$3" download base.en --base-url "$4"; echo "status $?"; ls -A "$1"`;
  const r = await runChild('unshare', ['-m', 'sh', '-c', script, 'sh', cache, process.execPath, CLI, server.url('ok')],
    { env: { ...process.env, WHISPER_NAPI_MODELS: cache }, timeout: 300000 });
  if (r.stdout === '' && /unshare|mount/.test(r.stderr)) return t.skip(`no mount namespace here: ${r.stderr.trim()}`);
  assert.equal(r.stdout, 'status 1\n', r.stderr);
  assertOneSentence(r.stderr, new RegExp(`^whisper-napi: Cannot download base\\.en from .*: There is no room for ggml-base\\.en\\.bin in ${cache}; the partial file was removed: ENOSPC`));
});

test('models lists the models of the cache, passing over folders and dangling symlinks', async (t) => {
  const cache = cacheFor(t);
  fs.copyFileSync(models.vad, path.join(cache, 'ggml-silero-v6.2.0.bin'));
  fs.symlinkSync(models.words, path.join(cache, 'ggml-linked.bin'));
  fs.symlinkSync(path.join(cache, 'nowhere'), path.join(cache, 'ggml-gone.bin'));
  fs.mkdirSync(path.join(cache, 'ggml-folder.bin'));
  fs.writeFileSync(path.join(cache, 'ggml-base.en.bin.part'), 'partial');
  const r = await runCli(['models'], { env: { WHISPER_NAPI_MODELS: cache } });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '');
  assert.deepEqual(r.stdout.split('\n').filter(Boolean).map((l) => l.split(/\s{2,}/)), [
    ['linked', '17.8 MB', path.join(cache, 'ggml-linked.bin')],
    ['silero-v6.2.0', '0.9 MB', path.join(cache, 'ggml-silero-v6.2.0.bin')],
  ]);
});
