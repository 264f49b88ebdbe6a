'use strict';
// Test support: the whisper-napi command run as a child process.
const path = require('node:path');
const { ROOT } = require('./addon');
const { hangTimeout } = require('./time_limits');
const { runChild } = require('./child');

const CLI = path.join(ROOT, 'bin', 'whisper-napi.js');
// Only against a hang: a busy machine is many times slower than an idle one.
const HANG_MS_BASE = 300000;
const HANG_MS = hangTimeout(HANG_MS_BASE);

// Runs the command; resolves with { status, signal, stdout, stderr }.
// onStdout(text so far, child) sees the output as it arrives.
// onSpawn(child) runs once it has started; uid runs it as another user.
function runCli(args, { env = {}, input, cwd = ROOT, uid, onSpawn, onStdout, onStderr } = {}) {
  return runChild(process.execPath, [CLI, ...args], {
    cwd, env: { ...process.env, ...env }, input, uid, timeout: HANG_MS_BASE, onSpawn, onStdout, onStderr,
  });
}

module.exports = { CLI, HANG_MS, runCli };
