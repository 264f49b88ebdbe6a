'use strict';
// Ctrl-C: the first SIGINT stops the running job and the command exits with
// 130 as soon as the job has ended, within a second at the latest; a second
// SIGINT exits at once. Temporary files are removed either way.
const fs = require('fs');

const EXIT_INTERRUPTED = 130;
const GRACE_MS = 1000;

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

function exitInterrupted() {
  removeTemporaryFiles();
  process.exit(EXIT_INTERRUPTED);
}

function onSignal() {
  state.signals += 1;
  if (state.signals > 1) exitInterrupted();
  const stop = state.stop;
  state.stop = null;
  if (stop) stop();
  setTimeout(exitInterrupted, GRACE_MS);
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
  trackTemporaryFile, exitInterrupted, removeTemporaryFiles,
};
