'use strict';
// Jobs and their callbacks against the lifetime of the context, the process
// and the JavaScript environment. Each case runs in its own process, which
// must exit by itself: a thread-safe function left unreleased would keep it
// alive until the timeout.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { hangTimeout } = require('./time_limits');

const prelude = `
const { addon, models } = require(${JSON.stringify(path.join(__dirname, 'addon.js'))});
const { speech, windowedSpeech } = require(${JSON.stringify(path.join(__dirname, 'speech.js'))});
const newContext = () => new addon.WhisperContext({ filePath: models.words, useGpu: false });
const report = (value) => process.stdout.write(JSON.stringify(value));
`;

function runChild(body, flags = []) {
  const child = spawnSync(process.execPath, ['--expose-gc', ...flags, '-e', prelude + body],
    { encoding: 'utf8', timeout: hangTimeout(120000), env: process.env });
  assert.equal(child.error, undefined, 'the process did not exit by itself');
  assert.equal(child.status, 0, child.stderr.slice(-2000));
  return JSON.parse(child.stdout);
}

test('a job, its handle and its stop function outlive the garbage-collected context', () => {
  const outcome = runChild(`
    function start() {
      const ctx = newContext();
      const events = [];
      const finishing = ctx.transcribeFile(speech.oneTwoThree.file, { onNewSegments: (e) => events.push(e.result) });
      const stopping = ctx.transcribeData(windowedSpeech());
      return { ref: new WeakRef(ctx), events, finishing, stopping };
    }
    const { ref, events, finishing, stopping } = start();
    (async () => {
      await new Promise((resolve) => setImmediate(resolve));
      global.gc();
      const collected = ref.deref() === undefined;
      // Handled at once: the cancelled job may settle before the other one.
      const stopped = stopping.promise.then(() => 'resolved', (e) => e.message);
      await stopping.stop();
      const result = await finishing.promise;
      report({ collected, result: result.result, events, stopped: await stopped });
    })();
  `);
  assert.deepEqual(outcome, {
    collected: true, result: ' one two three', events: [' one two three'], stopped: 'Transcription cancelled',
  });
});

test('a request that fails after making its thread-safe functions still lets the process exit', () => {
  const outcome = runChild(`
    const ctx = newContext();
    let reads = 0;
    const options = {
      onProgress() {},
      // Read once by the option walk, then again after "onProgress" has its thread-safe function.
      get onNewSegments() { if (++reads === 2) throw new Error('second read fails'); },
    };
    ctx.transcribeFile(speech.oneTwoThree.file, options).promise
      .then(() => 'resolved', (e) => e.message)
      .then((message) => { report({ message, reads }); ctx.release(); });
  `);
  assert.deepEqual(outcome, { message: 'second read fails', reads: 2 });
});

test('callbacks that throw reach the host as uncaught exceptions and still count as delivered', () => {
  const outcome = runChild(`
    const thrown = new Set();
    process.on('uncaughtException', (e) => thrown.add(e.message));
    const ctx = newContext();
    const options = {
      onProgress() { throw new Error('progress'); },
      onNewSegments() { throw new Error('segments'); },
    };
    ctx.transcribeFile(speech.twoUtterances.file, options).promise.then((r) => {
      report({ result: r.result, thrown: [...thrown].sort() });
      ctx.release();
    });
  `, ['--force-node-api-uncaught-exceptions-policy=true']);
  assert.deepEqual(outcome, { result: ' one two three hello world', thrown: ['progress', 'segments'] });
});

test('terminating a worker thread in the middle of a decode', () => {
  const outcome = runChild(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(prelude + \`
      const { parentPort } = require('node:worker_threads');
      const ctx = newContext();
      ctx.transcribeData(windowedSpeech(), {
        onProgress: (v) => parentPort.postMessage(v),
        onNewSegments: () => {},
      });
    \`, { eval: true, workerData: null });
    const progress = [];
    worker.on('message', (v) => { progress.push(v); if (progress.length === 1) worker.terminate(); });
    worker.on('exit', () => report({ progress }));
  `.replace('prelude +', JSON.stringify(prelude) + ' +'));
  assert.deepEqual(outcome, { progress: [0] });
});

test('jobs still queued or running when the last reference goes do not keep the process alive', () => {
  const outcome = runChild(`
    const ctx = newContext();
    const handles = [0, 1, 2].map(() => ctx.transcribeData(windowedSpeech(), { onProgress() {}, onNewSegments() {} }));
    ctx.release();
    Promise.allSettled(handles.map((h) => h.promise))
      .then((all) => report(all.map((s) => s.reason && s.reason.message)));
  `);
  assert.deepEqual(outcome, ['Transcription cancelled', 'Transcription cancelled', 'Transcription cancelled']);
});
