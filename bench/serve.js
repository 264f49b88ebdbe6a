'use strict';
// The transcription server under concurrent clients: requests per minute and
// latency percentiles for 1, 2 and 4 clients against `whisper-napi serve
// --jobs 1`, `--jobs N`, and whisper.cpp's own whisper-server (its /inference
// endpoint, one request at a time), built from the same whisper.cpp sources
// with the module's ggml settings, all on the same model and audio, and
// whisper-server told the module's defaults (no flash attention, greedy best
// of 5; its own are flash attention and best of 2).
//
//   node bench/serve.js [--jobs N] [--threads T] [--requests R] [--clients LIST]
//                       [--model PATH] [--audio WAV]
//
// Defaults: --jobs 2, --threads 2 (each transcription's threads, on every
// server), --requests 24 per measurement, --clients 1,2,4, the test model and
// tests/fixtures/speech/hello_world.wav. The first run builds whisper-server
// into build/compare/server-tool; later runs reuse it. Each client sends its
// next request when its answer has come; two requests per server warm it up
// first.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { whisperSourceDir } = require('../scripts/whisper-sources');

const ROOT = path.resolve(__dirname, '..');
const SHARED = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const OUT = path.join(ROOT, 'build', 'compare', 'server-tool');
const CLI = path.join(ROOT, 'bin', 'whisper-napi.js');

function parseArgs(argv) {
  const opts = {
    jobs: 2, threads: 2, requests: 24, clients: [1, 2, 4],
    model: path.join(SHARED, 'models', 'ggml-test-words.en.bin'),
    audio: path.join(ROOT, 'tests', 'fixtures', 'speech', 'hello_world.wav'),
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--jobs') opts.jobs = Number(argv[++i]);
    else if (a === '--threads') opts.threads = Number(argv[++i]);
    else if (a === '--requests') opts.requests = Number(argv[++i]);
    else if (a === '--clients') opts.clients = argv[++i].split(',').map(Number);
    else if (a === '--model') opts.model = path.resolve(argv[++i]);
    else if (a === '--audio') opts.audio = path.resolve(argv[++i]);
    else throw new Error(`unknown argument ${a}`);
  }
  return opts;
}

// whisper-server with the settings bench/compare.js gives whisper-cli.
function buildWhisperServer() {
  const program = path.join(OUT, 'bin', 'whisper-server');
  if (fs.existsSync(program)) return program;
  console.error('bench:serve: building whisper-server ...');
  const args = [
    '-S', whisperSourceDir(), '-B', OUT, '-DCMAKE_BUILD_TYPE=Release',
    '-DBUILD_SHARED_LIBS=OFF', '-DGGML_OPENMP=OFF', '-DGGML_VULKAN=OFF', '-DGGML_CCACHE=OFF',
    '-DWHISPER_BUILD_EXAMPLES=ON', '-DWHISPER_BUILD_TESTS=OFF', '-DWHISPER_BUILD_SERVER=ON', '-DWHISPER_SDL2=OFF',
    '-DWHISPER_CURL=OFF',
  ];
  if (spawnSync('ccache', ['--version']).status === 0) {
    args.push('-DCMAKE_C_COMPILER_LAUNCHER=ccache', '-DCMAKE_CXX_COMPILER_LAUNCHER=ccache');
  }
  const jobs = process.env.WHISPER_NAPI_JOBS || String(Math.max(1, os.cpus().length));
  fs.mkdirSync(OUT, { recursive: true });
  const log = path.join(OUT, 'build.log');
  for (const step of [args, ['--build', OUT, '--parallel', jobs, '--target', 'whisper-server']]) {
    const fd = fs.openSync(log, 'a');
    const r = spawnSync('cmake', step, { stdio: ['ignore', fd, fd] });
    fs.closeSync(fd);
    if (r.status !== 0) throw new Error(`cmake ${step.join(' ')} failed; see ${log}`);
  }
  return program;
}

// Starts a server child and resolves with { child, url } once `ready` answers.
async function start(command, args, url, readyPath) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const deadline = Date.now() + 120000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`${command} ended: ${stderr}`);
    try {
      if ((await fetch(`${url}${readyPath}`)).ok) return { child, url };
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error(`${command} did not start: ${stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function stop(child) {
  return new Promise((resolve) => {
    child.on('exit', resolve);
    child.kill('SIGTERM');
  });
}

async function freePort() {
  const net = require('net');
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One request; resolves with its latency in ms.
async function request(target, audio) {
  const body = new FormData();
  body.append('file', new Blob([audio]), 'audio.wav');
  body.append(target.modelField, 'whisper-1');
  body.append('response_format', 'json');
  const begin = performance.now();
  const res = await fetch(`${target.url}${target.path}`, { method: 'POST', body });
  const json = await res.json();
  if (!res.ok || typeof json.text !== 'string') throw new Error(`${res.status} ${JSON.stringify(json)}`);
  return performance.now() - begin;
}

async function measure(target, audio, clients, total) {
  const latencies = [];
  let sent = 0;
  const begin = performance.now();
  await Promise.all(Array.from({ length: clients }, async () => {
    while (sent < total) {
      sent += 1;
      latencies.push(await request(target, audio));
    }
  }));
  const seconds = (performance.now() - begin) / 1000;
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  return { perMinute: (total / seconds) * 60, p50: at(0.5), p90: at(0.9), max: latencies.at(-1) };
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const audio = fs.readFileSync(opts.audio);
  const whisperServer = buildWhisperServer();
  const servers = [
    {
      label: 'whisper-napi serve --jobs 1',
      run: (port) => [process.execPath, [CLI, 'serve', '-m', opts.model, '--port', String(port), '--jobs', '1',
        '--threads', String(opts.threads), '--no-gpu']],
      path: '/v1/audio/transcriptions', ready: '/health', modelField: 'model',
    },
    {
      label: `whisper-napi serve --jobs ${opts.jobs}`,
      run: (port) => [process.execPath, [CLI, 'serve', '-m', opts.model, '--port', String(port), '--jobs', String(opts.jobs),
        '--threads', String(opts.threads), '--no-gpu']],
      path: '/v1/audio/transcriptions', ready: '/health', modelField: 'model',
    },
    {
      label: 'whisper.cpp whisper-server',
      run: (port) => [whisperServer, ['-m', opts.model, '--host', '127.0.0.1', '--port', String(port),
        '-t', String(opts.threads), '-l', 'en', '-ng', '-nfa', '-bo', '5']],
      path: '/inference', ready: '/', modelField: 'model',
    },
  ];
  const rows = [];
  for (const server of servers) {
    const port = await freePort();
    const [command, args] = server.run(port);
    const { child, url } = await start(command, args, `http://127.0.0.1:${port}`, server.ready);
    const target = { ...server, url };
    try {
      await measure(target, audio, 1, 2);
      for (const clients of opts.clients) {
        const m = await measure(target, audio, clients, opts.requests);
        rows.push([server.label, clients, m]);
        console.error(`bench:serve: ${server.label}, ${clients} client(s): ${m.perMinute.toFixed(0)} per minute`);
      }
    } finally {
      await stop(child);
    }
  }
  console.log(`Model ${path.basename(opts.model)}, audio ${path.basename(opts.audio)}, ${opts.threads} threads per ` +
    `transcription, ${opts.requests} requests per row, ${os.availableParallelism ? os.availableParallelism() : os.cpus().length} processors.`);
  console.log('| server | clients | requests/min | p50 ms | p90 ms | max ms |');
  console.log('|---|---:|---:|---:|---:|---:|');
  for (const [label, clients, m] of rows) {
    console.log(`| ${label} | ${clients} | ${m.perMinute.toFixed(0)} | ${m.p50.toFixed(0)} | ${m.p90.toFixed(0)} | ${m.max.toFixed(0)} |`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
