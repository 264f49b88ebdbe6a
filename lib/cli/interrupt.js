'use strict';
// Ctrl-C: the first SIGINT stops the running job and the command exits with
// 130 as soon as the job has ended; when it has not ended within the grace
// time, or at a second SIGINT, the process ends at once by SIGINT itself
// (the shell reports 130 as well). Temporary files are removed either way.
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
  EXIT_INTERRUPTED, Interrupted, installInterruptHandler, setStop, interrupted, checkInterrupted,
  trackTemporaryFile, removeTemporaryFiles,
};
