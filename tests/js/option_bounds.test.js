'use strict';
// Option values whisper.cpp cannot run with are brought within bounds: the
// result is the same as without them, it comes in bounded time, and the
// process survives. Each case runs in a child process.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const util = require('node:util');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { addonPath, models, processors, ROOT } = require('./addon');
const { hangTimeout } = require('./time_limits');

const speech = path.join(ROOT, 'tests', 'fixtures', 'speech', 'hello_world.wav');

const CHILD = `
const { WhisperContext } = require(process.env.ADDON);
const ctx = new WhisperContext({ filePath: process.env.MODEL, useGpu: false });
ctx.transcribeFile(process.env.AUDIO, eval('(' + process.env.OPTIONS + ')')).promise.then(
  (r) => console.log(JSON.stringify({ text: r.result })),
  (e) => console.log(JSON.stringify({ error: e.message })));`;

const DETECT_CHILD = `
const { WhisperVadContext } = require(process.env.ADDON);
const ctx = new WhisperVadContext({ filePath: process.env.MODEL, useGpu: false, ...JSON.parse(process.env.OPTIONS) });
// A second of silence: a few frames, quick with any thread count.
ctx.detectSpeechData(new ArrayBuffer(32000)).then(
  (r) => console.log(JSON.stringify({ nThreads: ctx.getModelInfo().nThreads, ranges: r.length })),
  (e) => console.log(JSON.stringify({ error: e.message })));`;

function runChild(script, env, launcher = []) {
  const [command, ...args] = [...launcher, process.execPath, '-e', script];
  const r = spawnSync(command, args, {
    env: { ...process.env, ADDON: addonPath, ...env },
    encoding: 'utf8',
    timeout: hangTimeout(120000),
  });
  assert.equal(r.error, undefined, `child did not finish: ${r.error}`);
  assert.equal(r.signal, null, `child killed by ${r.signal}\n${r.stderr.slice(-2000)}`);
  assert.equal(r.status, 0, `child exited with ${r.status}\n${r.stderr.slice(-2000)}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

function transcribeInChild(options) {
  return runChild(CHILD, { MODEL: models.words, AUDIO: speech, OPTIONS: util.inspect(options) });
}

test('out-of-range decoding options', async (t) => {
  const expected = transcribeInChild({});
  assert.deepEqual(expected, { text: ' hello world' });
  const cases = [
    ['no thread', { maxThreads: 0 }],
    ['negative thread count', { maxThreads: -1 }],
    ['2^31-1 threads', { maxThreads: 2 ** 31 - 1 }],
    ['offset before the start', { offset: -1000 }],
    ['duration past the end', { duration: 2 ** 31 - 1 }],
    ['offset and duration past the end together', { offset: 100, duration: 2 ** 31 - 1 }],
  ];
  for (const [what, options] of cases) {
    await t.test(what, () => assert.deepEqual(transcribeInChild(options), expected));
  }
  // Sampling above temperature 0 may change the words; a transcript comes back.
  const sampled = [
    ['temperature above 1', { temperature: 2 }],
    ['temperature NaN', { temperature: NaN }],
    ['temperature -1e30 with a step', { temperature: -1e30, temperatureInc: 0.2 }],
    ['temperature step below float precision', { temperatureInc: 1e-30 }],
  ];
  for (const [what, options] of sampled) {
    await t.test(what, () => assert.equal(typeof transcribeInChild(options).text, 'string'));
  }
});

test('a detection context runs no more threads than there are processors', () => {
  const run = (options) => runChild(DETECT_CHILD, { MODEL: models.vad, OPTIONS: JSON.stringify(options) });
  assert.deepEqual(run({ nThreads: 2 ** 31 - 1 }), { nThreads: processors, ranges: 0 });
});

// taskset(1) from util-linux; the process may then run on two processors.
const taskset = ['/usr/bin/taskset', '/bin/taskset'].find((p) => fs.existsSync(p));

test('under a two-processor affinity mask, detection defaults to one thread and is bounded by two',
  { skip: process.platform !== 'linux' || processors < 2 || !taskset ? 'needs Linux, taskset and two processors' : false },
  () => {
    const pinned = (options) => runChild(DETECT_CHILD, { MODEL: models.vad, OPTIONS: JSON.stringify(options) },
      [taskset, '-c', pinnedProcessors()]);
    assert.deepEqual(pinned({}), { nThreads: 1, ranges: 0 });
    assert.deepEqual(pinned({ nThreads: 2 }), { nThreads: 2, ranges: 0 });
    assert.deepEqual(pinned({ nThreads: 64 }), { nThreads: 2, ranges: 0 });
    assert.deepEqual(pinned({ nThreads: 1 }), { nThreads: 1, ranges: 0 });
  });

// The first two processors this process may run on, as taskset names them.
function pinnedProcessors() {
  const r = spawnSync(taskset, ['-cp', String(process.pid)], { encoding: 'utf8' });
  const list = r.stdout.trim().split(': ').pop();
  const cpus = list.split(',').flatMap((range) => {
    const [from, to = from] = range.split('-').map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  });
  return cpus.slice(0, 2).join(',');
}
