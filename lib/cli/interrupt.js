'use strict';
// Ctrl-C: the first SIGINT stops the running job; once it has stopped, the
// command removes its temporary files and ends at once by SIGINT itself (the
// signal's default action, re-raised), so that the shell reports 130 and a
// calling shell loop or script stops as it would for any program killed by
// Ctrl-C. While a model loads there is nothing to stop: the process ends at
// once. When the job has not stopped within the grace time, or at a second
// SIGINT, it ends the same way without waiting. On Windows, where a process
// cannot re-raise the signal, it exits with status 130.
const fs = require('fs');

const EXIT_INTERRUPTED = 130;
const GRACE_MS = 900;

class Interrupted extends Error {
  constructor() {
    super('Interrupted');
  }
}

const state = { signals: 0, stop: null, temporaryFiles: new Set() };

function removeTemporaryFiles() {
  for (const file of state.temporaryFiles) fs.rmSync(file, { force: true });
  state.temporaryFiles.clear();
}

// process.exit would wait for a decode still running on the host's thread
// pool; the signal's default action does not.
function endNow() {
  removeTemporaryFiles();
  if (process.platform === 'win32') process.exit(EXIT_INTERRUPTED);
  process.removeAllListeners('SIGINT');
  process.kill(process.pid, 'SIGINT');
}

function onSignal() {
  state.signals += 1;
  if (state.signals > 1) return endNow();
  const stop = state.stop;
  state.stop = null;
  if (stop) stop();
  setTimeout(endNow, GRACE_MS);
}

function installInterruptHandler() {
  process.on('SIGINT', onSignal);
}

// What the first SIGINT calls (the running job's stop function), or null.
function setStop(stop) {
  state.stop = stop;
}

// Runs `promise` (work that cannot be stopped, such as a model load) with a
// first SIGINT ending the process at once.
async function unstoppable(promise) {
  setStop(endNow);
  try {
    return await promise;
  } finally {
    setStop(null);
  }
}

function interrupted() {
  return state.signals > 0;
}

// Throws Interrupted once a SIGINT has come.
function checkInterrupted() {
  if (interrupted()) throw new Interrupted();
}

// A file that exists only while it is being written.
function trackTemporaryFile(file) {
  state.temporaryFiles.add(file);
  return () => state.temporaryFiles.delete(file);
}

module.exports = {
  EXIT_INTERRUPTED, Interrupted, installInterruptHandler, setStop, unstoppable, interrupted, checkInterrupted,
  trackTemporaryFile, removeTemporaryFiles, endNow,
};
