'use strict';
// Two `whisper-napi serve` children behind Debian's nginx, configured here in
// a temporary folder and listening on 127.0.0.1: the official client's
// requests through nginx are spread over both; a server killed in the middle
// of the load costs only the requests it held, which the client's retries
// bring to the other; a server whose /health fails is taken out of the
// upstream by a checker (the way docs/server.md describes) and nginx no
// longer tries it. Skipped where nginx is not installed.
const test = require('node:test');
// The server loads the package's own build (build/Release), and the tests
// use curl and nginx; the Windows runner has neither.
if (process.platform === 'win32') {
  test('the transcription server', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { models } = require('./addon');
const { speech, longSpeechPcm, wavOf } = require('./speech');
const { startServe } = require('./serve_child');
const { hangTimeout } = require('./time_limits');

const NGINX = ['/usr/sbin/nginx', '/usr/local/sbin/nginx', '/usr/bin/nginx'].find((p) => fs.existsSync(p));

// The upstream and server blocks of docs/server.md, with the test's ports
// and its own folder for nginx's files.
function nginxConfig(folder, port, upstreams) {
  return `worker_processes 1;
pid ${folder}/nginx.pid;
error_log ${folder}/error.log warn;
events { worker_connections 256; }
http {
  client_body_temp_path ${folder}/body;
  proxy_temp_path ${folder}/proxy;
  fastcgi_temp_path ${folder}/fastcgi;
  uwsgi_temp_path ${folder}/uwsgi;
  scgi_temp_path ${folder}/scgi;
  log_format upstream '$request_uri $status "$upstream_addr" "$upstream_status"';
  access_log ${folder}/access.log upstream;

  upstream whisper {
${upstreams.map((p) => `    server 127.0.0.1:${p} max_fails=1 fail_timeout=30s;`).join('\n')}
    keepalive 16;
  }
  server {
    listen 127.0.0.1:${port};
    client_max_body_size 100m;
    location / {
      proxy_pass http://whisper;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_next_upstream error timeout;
      proxy_read_timeout 600s;
    }
  }
}
`;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what) {
  const deadline = Date.now() + hangTimeout(60000);
  while (!(await check().catch(() => false))) {
    if (Date.now() > deadline) assert.fail(`timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The access log's lines for the transcriptions: { status, upstreams } (the
// ports nginx tried, in order).
function accessLog(folder) {
  return fs.readFileSync(path.join(folder, 'access.log'), 'utf8').trim().split('\n')
    .filter((line) => line.startsWith('/v1/audio/'))
    .map((line) => ({
      status: Number(line.split(' ')[1]),
      upstreams: [...line.matchAll(/127\.0\.0\.1:(\d+)/g)].map((m) => m[1]),
    }));
}

test('two servers behind nginx: spread, a killed one costs only its requests, /health takes it out', { skip: !NGINX && 'nginx is not installed' }, async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-nginx-'));
  // nginx's workers run as another user when the test runs as root.
  fs.chmodSync(folder, 0o755);
  for (const name of ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) fs.mkdirSync(path.join(folder, name), { mode: 0o777 });
  for (const name of ['body', 'proxy']) fs.chmodSync(path.join(folder, name), 0o777);
  // Queues long enough for the whole load, so that the survivor takes all of
  // it without a 429 once the other is gone.
  const args = ['--model', models.words, '--jobs', '1', '--threads', '1', '--no-gpu', '--max-queue', '64'];
  const servers = await Promise.all([startServe(args), startServe(args)]);
  const port = await freePort();
  const conf = path.join(folder, 'nginx.conf');
  fs.writeFileSync(conf, nginxConfig(folder, port, servers.map((s) => s.port)));
  const nginx = spawn(NGINX, ['-p', folder, '-c', conf, '-e', path.join(folder, 'error.log'), '-g', 'daemon off;'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let nginxErr = '';
  nginx.stderr.on('data', (d) => { nginxErr += d; });
  const nginxExited = new Promise((resolve) => nginx.on('exit', (status, signal) => resolve({ status, signal })));
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => (await fetch(`${base}/health`)).ok, `nginx answers (${nginxErr})`);
    const { default: OpenAI, toFile } = await import('openai');
    // A file given as bytes, not a stream, so that the client can send it again.
    const client = new OpenAI({ apiKey: 'none', baseURL: `${base}/v1`, maxRetries: 4 });
    const bytes = fs.readFileSync(speech.oneTwoThree.file);
    const longer = wavOf(longSpeechPcm(20));
    const ask = async (audio) => client.audio.transcriptions.create({ file: await toFile(audio, 'audio.wav'), model: 'whisper-1' });

    // Spread: both servers answer.
    const first = await Promise.all(Array.from({ length: 16 }, () => ask(bytes)));
    for (const r of first) assert.equal(r.text, speech.oneTwoThree.text.trim());
    // nginx writes a line once it has answered: it may come just after the answer.
    const logged = (n) => waitFor(async () => accessLog(folder).length >= n, `${n} lines in the access log`);
    await logged(first.length);
    const spread = new Set(accessLog(folder).map((l) => l.upstreams.at(-1)));
    assert.deepEqual([...spread].sort(), servers.map((s) => String(s.port)).sort(), 'both servers took requests');

    // One server killed while the load runs: every request still succeeds.
    const [victim, survivor] = servers;
      const load = Promise.all(Array.from({ length: 24 }, (_, i) => ask(i % 3 === 0 ? longer : bytes)));
    await waitFor(async () => (await (await fetch(`${victim.base}/health`)).json()).inFlight > 0,
      'the first server holds a request');
    victim.child.kill('SIGKILL');
    await victim.exited;
    const answers = await load;
    for (const r of answers) assert.ok(r.text.startsWith('one two three'), r.text);
    await waitFor(async () => accessLog(folder).filter((l) => l.status === 200).length >= first.length + answers.length,
      'every answer in the access log');
    const log = accessLog(folder).slice(first.length);
    const failed = log.filter((l) => l.status !== 200);
    // Only requests the killed server held failed (nginx does not pass a POST
    // it has sent to the other server), each once: its jobs, its queue and
    // the uploads it was reading, at most the whole load. The client sent
    // them again, and the other server answered.
    assert.ok(failed.length >= 1 && failed.length <= answers.length, `failed attempts: ${JSON.stringify(failed)}`);
    for (const l of failed) assert.deepEqual([l.status, l.upstreams.at(-1)], [502, String(victim.port)]);
    assert.equal(log.filter((l) => l.status === 200).length, answers.length);

    // /health: the killed server's fails; a checker takes it out of the
    // upstream and reloads nginx, which then sends nothing its way.
    await assert.rejects(fetch(`${victim.base}/health`));
    assert.equal((await (await fetch(`${survivor.base}/health`)).json()).status, 'ok');
    fs.writeFileSync(conf, nginxConfig(folder, port, [survivor.port]));
    process.kill(nginx.pid, 'SIGHUP');
    await waitFor(async () => {
      await ask(bytes);
      const tail = accessLog(folder).slice(-1)[0];
      return tail.upstreams.length === 1 && tail.upstreams[0] === String(survivor.port);
    }, 'the reloaded nginx uses only the healthy server');
    const before = accessLog(folder).length;
    const after = await Promise.all(Array.from({ length: 8 }, () => ask(bytes)));
    assert.equal(after.length, 8);
    await logged(before + 8);
    assert.deepEqual(accessLog(folder).slice(before).map((l) => [l.status, l.upstreams.join()]),
      Array(8).fill([200, String(survivor.port)]));
  } finally {
    nginx.kill('SIGTERM');
    await nginxExited;
    for (const s of servers) if (s.child.exitCode === null && s.child.signalCode === null) s.child.kill('SIGTERM');
    await Promise.all(servers.map((s) => s.exited));
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
