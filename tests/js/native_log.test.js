'use strict';
// toggleNativeLog: the forwarder's states, its hold on the event loop, the
// library's log lines on the callback and on standard error, and teardown.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runChild, lastJsonLine } = require('./child');

const LEVELS = new Set(['debug', 'info', 'warn', 'error']);

// Each child reports {alive, got} once: alive when an unreferenced timer
// fires, which happens only while something (the forwarder) holds the loop.
const PRELUDE = `
const { addon, models, audio } = require(${JSON.stringify(path.join(__dirname, 'addon.js'))});
const { WhisperContext, WhisperVadContext } = addon;
const W = (...args) => WhisperContext.toggleNativeLog(...args);
const V = (...args) => WhisperVadContext.toggleNativeLog(...args);
const got = [];
const record = (name) => (level, text) => got.push({ name, level, text });
const loadModel = () => new WhisperContext({ filePath: models.words });
let reported = false;
function report(alive) {
  if (reported) return;
  reported = true;
  process.stdout.write(JSON.stringify({ alive, got }));
}
process.on('exit', () => report(false));
const reportIfAlive = (then = () => process.exit(0)) =>
  setTimeout(() => { report(true); then(); }, 300).unref();
`;

async function runNode(body) {
  const r = await runChild(process.execPath, ['-e', PRELUDE + body]);
  return { ...r, report: lastJsonLine(r.stdout) };
}

function assertExitedNormally(r, what) {
  assert.equal(r.signal, null, `${what}: killed by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, `${what}: exit status ${r.status}\n${r.stderr}`);
}

function receivers(got) {
  return [...new Set(got.map((line) => line.name))].sort();
}

// Every line on standard error arrives, in the same order; debug lines, which
// whisper.cpp's default sink keeps off standard error, may come in between.
function assertDeliveredInStderrOrder(got, stderr) {
  let rest = stderr;
  for (const { level, text } of got) {
    assert.ok(LEVELS.has(level), `level ${level}`);
    if (rest.startsWith(text)) rest = rest.slice(text.length);
    else assert.equal(level, 'debug', `delivered out of order or not on standard error: ${JSON.stringify(text)}`);
  }
  assert.equal(rest, '', 'lines on standard error that never reached the callback');
}

test('toggleNativeLog moves between off and on exactly as its arguments say', async () => {
  // before: toggles, then a model load logs; after: toggles in the same tick,
  // before any queued line is delivered.
  const rows = [
    { name: 'nothing done', before: '', alive: false, receivers: [] },
    { name: 'no argument', before: 'W()', alive: false, receivers: [] },
    { name: 'true without callback', before: 'W(true)', alive: false, receivers: [] },
    { name: 'true with a number', before: 'W(true, 42)', alive: false, receivers: [] },
    { name: 'string flag with a function', before: 'W("true", record("A"))', alive: false, receivers: [] },
    { name: 'off while off', before: 'W(false)', alive: false, receivers: [] },
    { name: 'on', before: 'W(true, record("A"))', alive: true, receivers: ['A'] },
    { name: 'on, then true alone', before: 'W(true, record("A")); W(true)', alive: true, receivers: ['A'] },
    { name: 'on, then true with an object', before: 'W(true, record("A")); W(true, {})', alive: true, receivers: ['A'] },
    { name: 'on, then no argument', before: 'W(true, record("A")); W()', alive: true, receivers: ['A'] },
    { name: 'on, then off', before: 'W(true, record("A")); W(false)', alive: false, receivers: [] },
    { name: 'on, then number flag', before: 'W(true, record("A")); W(1, record("B"))', alive: false, receivers: [] },
    { name: 'on, then string flag', before: 'W(true, record("A")); W("yes", record("B"))', alive: false, receivers: [] },
    { name: 'on, then undefined flag', before: 'W(true, record("A")); W(undefined)', alive: false, receivers: [] },
    { name: 'on, off, off', before: 'W(true, record("A")); W(false); W(false)', alive: false, receivers: [] },
    { name: 'on twice', before: 'W(true, record("A")); W(true, record("B"))', alive: true, receivers: ['B'] },
    { name: 'on twice, then off', before: 'W(true, record("A")); W(true, record("B")); W(false)', alive: false, receivers: [] },
    { name: 'on, off, on again', before: 'W(true, record("A")); W(false); W(true, record("B"))', alive: true, receivers: ['B'] },
    { name: 'on through the VAD class', before: 'V(true, record("A"))', alive: true, receivers: ['A'] },
    { name: 'on through VAD, off through whisper', before: 'V(true, record("A")); W(false)', alive: false, receivers: [] },
    { name: 'on through whisper, off through VAD', before: 'W(true, record("A")); V(false)', alive: false, receivers: [] },
    { name: 'on through whisper, replaced through VAD', before: 'W(true, record("A")); V(true, record("B"))', alive: true, receivers: ['B'] },
    { name: 'off with lines queued', before: 'W(true, record("A"))', after: 'W(false)', alive: false, receivers: [] },
    { name: 'replaced with lines queued', before: 'W(true, record("A"))', after: 'W(true, record("B"))', alive: true, receivers: [] },
    { name: 'non-transition with lines queued', before: 'W(true, record("A"))', after: 'W(true)', alive: true, receivers: ['A'] },
  ];
  const results = await Promise.all(rows.map((row) =>
    runNode(`${row.before}; loadModel(); ${row.after || ''}; reportIfAlive();`)));
  rows.forEach((row, i) => {
    const r = results[i];
    assertExitedNormally(r, row.name);
    assert.equal(r.report.alive, row.alive, `${row.name}: alive`);
    assert.deepEqual(receivers(r.report.got), row.receivers, `${row.name}: receivers`);
  });
});

test('a script with the forwarder on ends only once it is switched off', async () => {
  const r = await runNode(`
    W(true, record("A"));
    setTimeout(() => { report(true); W(false); }, 100).unref();
  `);
  assertExitedNormally(r, 'switched off later');
  assert.equal(r.report.alive, true);
});

test('a model load delivers its lines to the callback and still prints them on standard error', async () => {
  const [on, off] = await Promise.all([
    runNode('W(true, record("A")); loadModel(); reportIfAlive();'),
    runNode('loadModel(); reportIfAlive();'),
  ]);
  assertExitedNormally(on, 'on');
  assertExitedNormally(off, 'off');
  assert.match(off.stderr, /whisper_model_load: loading model\n/);
  assert.equal(on.stderr, off.stderr);
  assert.deepEqual(off.report.got, []);
  assert.ok(on.report.got.length > 0);
  assertDeliveredInStderrOrder(on.report.got, on.stderr);
});

test('lines logged on a worker thread arrive in order', async () => {
  // Each request logs from a host worker thread; the model load after it is
  // queued behind those lines, so its first line marks that all have arrived.
  const rows = [
    {
      name: 'speech detection',
      request: 'new WhisperVadContext({ filePath: models.vad, nThreads: 1 }).detectSpeech(audio.jfk)',
      expected: /^whisper_vad_detect_speech\w*: detecting speech in \d+ samples\n$/,
    },
    {
      name: 'parallel transcription',
      request: 'loadModel().transcribeFile(audio.jfk, { nProcessors: 2, maxThreads: 1 }).promise',
      expected: /^whisper_full_parallel: the audio has been split into 2 chunks/,
    },
  ];
  const results = await Promise.all(rows.map((row) => runNode(`
    W(true, record("A"));
    ${row.request}.then(() => {
      const before = got.length;
      loadModel();
      const check = setInterval(() => {
        if (!got.slice(before).some((l) => l.text.includes('loading model'))) return;
        clearInterval(check);
        report(true);
        W(false);
      }, 10);
    });
  `)));
  rows.forEach((row, i) => {
    const r = results[i];
    assertExitedNormally(r, row.name);
    assert.ok(r.report.got.some((l) => row.expected.test(l.text)), `${row.name}: worker lines delivered`);
    assertDeliveredInStderrOrder(r.report.got, r.stderr);
  });
});

test('switching on and off while a worker thread logs never touches a released forwarder', async () => {
  const r = await runNode(`
    const vad = new WhisperVadContext({ filePath: models.vad, nThreads: 1 });
    const pcm = new ArrayBuffer(32000);
    let done = false;
    let on = false;
    const flip = () => {
      if (done) return;
      on = !on;
      if (on) W(true, record("A")); else W(false);
      setImmediate(flip);
    };
    flip();
    (async () => {
      for (let i = 0; i < 30; i++) await vad.detectSpeechData(pcm);
      done = true;
      W(false);
    })();
  `);
  assertExitedNormally(r, 'toggling during detections');
});

test('an exception thrown by the callback is reported as uncaught', async () => {
  const r = await runNode('W(true, () => { throw new Error("thrown by the log callback"); }); loadModel();');
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 1);
  assert.match(r.stderr, /Error: thrown by the log callback/);
});

test('environment teardown and worker threads', async (t) => {
  const workerBody = (code) => `new (require('node:worker_threads').Worker)(${JSON.stringify(`
    const { parentPort } = require('node:worker_threads');
    const { addon } = require(${JSON.stringify(path.join(__dirname, 'addon.js'))});
    addon.__registerCleanup();
    ${code}
  `)}, { eval: true })`;

  await t.test('a worker that switched it on releases it at its teardown; the main thread can switch it on again', async () => {
    const r = await runNode(`
      const worker = ${workerBody(`
        addon.WhisperContext.toggleNativeLog(true, () => {});
        parentPort.postMessage('on');
      `)};
      worker.on('message', () => worker.terminate());
      worker.on('exit', () => { W(true, record("main")); loadModel(); reportIfAlive(() => W(false)); });
    `);
    assertExitedNormally(r, 'worker teardown');
    assert.equal(r.report.alive, true);
    assert.deepEqual(receivers(r.report.got), ['main']);
  });

  await t.test('the teardown of a worker finds the slot empty after the main thread switched its forwarder off', async () => {
    const r = await runNode(`
      const worker = ${workerBody(`
        addon.WhisperContext.toggleNativeLog(true, () => {});
        parentPort.postMessage('on');
      `)};
      worker.on('message', () => { W(false); worker.terminate(); });
      worker.on('exit', () => { W(true, record("main")); loadModel(); reportIfAlive(() => W(false)); });
    `);
    assertExitedNormally(r, 'switched off across threads');
    assert.deepEqual(receivers(r.report.got), ['main']);
  });

  await t.test("a worker's teardown leaves the main thread's forwarder on", async () => {
    const r = await runNode(`
      W(true, record("main"));
      const worker = ${workerBody('')};
      worker.on('exit', () => { loadModel(); reportIfAlive(() => W(false)); });
    `);
    assertExitedNormally(r, 'worker ended by itself');
    assert.equal(r.report.alive, true);
    assert.deepEqual(receivers(r.report.got), ['main']);
  });
});
