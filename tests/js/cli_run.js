'use strict';
// Test support: the whisper-napi command run as a child process.
const { spawn } = require('node:child_process');
const path = require('node:path');
const { ROOT } = require('./addon');
const { hangTimeout } = require('./time_limits');

const CLI = path.join(ROOT, 'bin', 'whisper-napi.js');
// Only against a hang: a busy machine is many times slower than an idle one.
const HANG_MS = hangTimeout(300000);

// Runs the command; resolves with { status, signal, stdout, stderr }.
// onStdout(text so far, child) sees the output as it arrives.
function runCli(args, { env = {}, input, cwd = ROOT, onStdout, onStderr } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [CLI, ...args], {
      cwd,
      env: { ...process.env, ...env },
      stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
      timeout: HANG_MS,
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => { stdout += d; if (onStdout) onStdout(stdout, child); });
    child.stderr.on('data', (d) => { stderr += d; if (onStderr) onStderr(stderr, child); });
    if (input !== undefined) child.stdin.end(input);
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
  });
}

module.exports = { CLI, HANG_MS, runCli };
