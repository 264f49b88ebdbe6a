'use strict';
// Test support: `whisper-napi serve` as a child process on 127.0.0.1, its
// port read from the line it prints at start, its memory from /proc.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { CLI, HANG_MS } = require('./cli_run');
const { hangTimeout } = require('./time_limits');

// Starts the server with `args` (after --port 0 --host 127.0.0.1); resolves
// with { child, base, pid, stderr(), exited } once it listens.
function startServe(args, { env = {} } = {}) {
  const child = spawn(process.execPath, [CLI, 'serve', '--host', '127.0.0.1', '--port', '0', ...args], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  const exited = new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal })));
  const hang = setTimeout(() => child.kill('SIGKILL'), HANG_MS);
  exited.then(() => clearTimeout(hang));
  return new Promise((resolve, reject) => {
    const limit = setTimeout(() => reject(new Error(`serve did not start: ${stderr}`)), hangTimeout(60000));
    child.stderr.on('data', (d) => {
      stderr += d;
      const match = /on http:\/\/127\.0\.0\.1:(\d+) /.exec(stderr);
      if (match) {
        clearTimeout(limit);
        resolve({ child, pid: child.pid, base: `http://127.0.0.1:${match[1]}`, port: Number(match[1]), stderr: () => stderr, exited });
      }
    });
    exited.then(({ status, signal }) => {
      clearTimeout(limit);
      reject(new Error(`serve ended (${status ?? signal}) before listening: ${stderr}`));
    });
  });
}

// The resident memory of process `pid` in bytes.
function rssOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

module.exports = { startServe, rssOf };
