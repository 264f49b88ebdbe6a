'use strict';
// Test support: a program run as a child process, its output collected.
const { spawn } = require('node:child_process');
const { hangTimeout } = require('./time_limits');

// Runs `command` with `args`; resolves with { status, signal, stdout, stderr }
// once it has closed its output. `input`, when given, is written to its
// standard input (which is otherwise ignored); onStdout / onStderr (text so
// far, child) see the output as it arrives. The child is killed after
// `timeout` ms (grown for a machine with few processors): only against a hang.
// onSpawn(child) runs once the child has started.
function runChild(command, args, { env, input, cwd, uid, timeout = 60000, onSpawn, onStdout, onStderr } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      cwd,
      env,
      uid,
      gid: uid,
      stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
      timeout: hangTimeout(timeout),
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => { stdout += d; if (onStdout) onStdout(stdout, child); });
    child.stderr.on('data', (d) => { stderr += d; if (onStderr) onStderr(stderr, child); });
    if (onSpawn) onSpawn(child);
    if (input !== undefined) child.stdin.end(input);
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
  });
}

// The last line of a child's standard output read as JSON; null when there
// is none or it is not JSON.
function lastJsonLine(stdout) {
  try {
    return JSON.parse(stdout.trim().split('\n').pop());
  } catch {
    return null;
  }
}

module.exports = { runChild, lastJsonLine };
