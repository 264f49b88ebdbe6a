'use strict';
// whisper-napi serve as a child process: what it says at start, SIGTERM
// finishing the request under way, Ctrl-C (SIGINT) cancelling it.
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
const { models } = require('./addon');
const { longSpeechPcm, wavOf } = require('./speech');
const { startServe } = require('./serve_child');
const { hangTimeout } = require('./time_limits');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-cli-serve-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
const medium = wavOf(longSpeechPcm(20));

async function waitFor(check, what) {
  const deadline = Date.now() + hangTimeout(60000);
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(`timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function transcribe(base) {
  const body = new FormData();
  body.append('file', new Blob([medium]), 'a.wav');
  body.append('model', 'whisper-1');
  return fetch(`${base}/v1/audio/transcriptions`, { method: 'POST', body });
}

const uploadsIn = (folder) => fs.readdirSync(folder).filter((f) => f.startsWith('whisper-napi-serve-'));

for (const [signal, finishes] of [['SIGTERM', true], ['SIGINT', false]]) {
  test(`${signal} ${finishes ? 'finishes the request under way, then ends with 0' : 'cancels the request under way and ends by SIGINT'}`, async () => {
    const folder = fs.mkdtempSync(path.join(tmp, 'run-'));
    const server = await startServe(['--model', models.words, '--threads', '1', '--no-gpu'], { env: { TMPDIR: folder } });
    assert.match(server.stderr(), /^whisper-napi: serving .* on http:\/\/127\.0\.0\.1:\d+ \(this machine only; 1 job\)\n/);
    const answer = transcribe(server.base).then(async (res) => ({ status: res.status, body: await res.json() }), (error) => ({ error }));
    await waitFor(async () => (await (await fetch(`${server.base}/health`)).json()).inFlight === 1, 'the request is in flight');
    server.child.kill(signal);
    const [r, exit] = await Promise.all([answer, server.exited]);
    if (finishes) {
      assert.equal(r.status, 200, JSON.stringify(r));
      assert.ok(r.body.text.startsWith('one two three'), r.body.text);
      assert.deepEqual(exit, { status: 0, signal: null });
      assert.match(server.stderr(), /stopping: finishing the requests under way/);
    } else {
      assert.ok(r.error, `no answer after Ctrl-C: ${JSON.stringify(r)}`);
      assert.deepEqual(exit, { status: null, signal: 'SIGINT' });
      assert.match(server.stderr(), /stopping: cancelling the requests under way/);
    }
    assert.deepEqual(uploadsIn(folder), [], 'the uploads folder is removed');
  });
}

test('a port taken, or a bad option, ends with a message and no server', async () => {
  const server = await startServe(['--model', models.words, '--no-gpu'], { env: { TMPDIR: tmp } });
  const { runCli } = require('./cli_run');
  const taken = await runCli(['serve', '--model', models.words, '--no-gpu', '--host', '127.0.0.1', '--port', String(server.port)]);
  assert.equal(taken.status, 1);
  assert.match(taken.stderr, /EADDRINUSE|in use/);
  const bad = await runCli(['serve', '--model', models.words, '--port', '70000']);
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /--port/);
  server.child.kill('SIGTERM');
  assert.deepEqual(await server.exited, { status: 0, signal: null });
});
