'use strict';
// Runs a scenario of teardown_child.js as its own process.
const path = require('node:path');
const { execFile } = require('node:child_process');
const { hangTimeout } = require('./time_limits');

const CHILD = path.join(__dirname, 'teardown_child.js');
// Only catches a hang: a whole decode of the children's ten minutes of speech
// takes longer still.
const HANG_MS = hangTimeout(120000);

function runChild(scenario, ...args) {
  return new Promise((resolve) => {
    execFile(process.execPath, [CHILD, scenario, ...args], { timeout: HANG_MS, killSignal: 'SIGKILL' },
      (error, stdout, stderr) => resolve({ status: error ? error.code : 0, signal: error && error.signal, stdout, stderr }));
  });
}

module.exports = { CHILD, HANG_MS, runChild };
