'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { addon, addonPath, models } = require('./addon');
const { hangTimeout } = require('./time_limits');

const { WhisperContext } = addon;

test('constructor call shapes', () => {
  const cases = [
    [() => WhisperContext({ filePath: models.words }), TypeError, "Class constructors cannot be invoked without 'new'"],
    [() => new WhisperContext(), TypeError, 'Expected options object'],
    [() => new WhisperContext(null), TypeError, 'Expected options object'],
    [() => new WhisperContext('model.bin'), TypeError, 'Expected options object'],
    [() => new WhisperContext({}), TypeError, 'Model path is required'],
    [() => new WhisperContext({ filePath: 5 }), TypeError, 'Model path is required'],
    [() => new WhisperContext({ filePath: '' }), TypeError, 'Model path is required'],
    [() => new WhisperContext(() => {}), TypeError, 'Model path is required'],
    [() => new WhisperContext({ filePath: '/no/such/model.bin' }), Error, 'Failed to initialize whisper context'],
  ];
  for (const [make, type, message] of cases) {
    assert.throws(make, (e) => e.constructor === type && e.message === message, message);
  }
});

test('all options are read before the path is tested', () => {
  const read = [];
  const options = {};
  for (const key of ['filePath', 'useGpu', 'useFlashAttn']) {
    Object.defineProperty(options, key, { enumerable: true, get: () => { read.push(key); return undefined; } });
  }
  assert.throws(() => new WhisperContext(options), { message: 'Model path is required' });
  assert.deepEqual(read, ['filePath', 'useGpu', 'useFlashAttn']);
});

test('getModelInfo reports effective flags and is the same object before and after release', async () => {
  const cases = [
    [{}, { useGpu: true, useFlashAttn: false }],
    [{ useGpu: 'false', useFlashAttn: 1 }, { useGpu: true, useFlashAttn: false }],
    [{ useGpu: false, useFlashAttn: true }, { useGpu: false, useFlashAttn: true }],
  ];
  for (const [flags, expected] of cases) {
    const ctx = new WhisperContext({ filePath: models.words, ...flags });
    const info = ctx.getModelInfo();
    assert.deepEqual(Object.keys(info), ['filePath', 'useGpu', 'useFlashAttn', 'parallelJobs']);
    assert.deepEqual(info, { filePath: models.words, ...expected, parallelJobs: 1 });
    assert.equal(ctx.getModelInfo(1, 2), info);
    assert.equal(await ctx.release(), undefined);
    assert.equal(await ctx.release(), undefined);
    assert.equal(ctx.getModelInfo(), info);
  }
});

test('loadModelInfo touches no file', () => {
  assert.deepEqual(WhisperContext.loadModelInfo('/no/such/file.bin'), { path: '/no/such/file.bin', type: 'whisper' });
  assert.deepEqual(Object.keys(WhisperContext.loadModelInfo('x')), ['path', 'type']);
  assert.deepEqual(WhisperContext.loadModelInfo(5), { path: '', type: 'whisper' });
  assert.throws(() => WhisperContext.loadModelInfo(), { name: 'TypeError', message: 'Expected model path' });
});

// A fixed mmap threshold keeps glibc from moving large blocks onto the heap
// after the first free, so that freed models show in RSS; under the
// sanitizers, AddressSanitizer keeps freed memory in a quarantine unless told
// not to.
function noQuarantine() {
  if (!process.env.ASAN_OPTIONS) return {};
  return { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS}:quarantine_size_mb=0:thread_local_quarantine_size_kb=0` };
}
test('released contexts and dropped contexts free the model', () => {
  const script = `
    const { WhisperContext } = require(${JSON.stringify(addonPath)});
    const path = ${JSON.stringify(models.words)};
    const rssMb = () => process.memoryUsage().rss / 1048576;
    (async () => {
      const base = rssMb();
      for (let i = 0; i < 30; i++) await new WhisperContext({ filePath: path }).release();
      const released = rssMb() - base;
      for (let i = 0; i < 30; i++) new WhisperContext({ filePath: path });
      const live = rssMb() - base;
      // Finalizers run after the collection, from the event loop, and hand
      // the models to the host's thread pool to be freed: wait for that, a
      // few seconds at most.
      for (let round = 0; round < 5 || (round < 100 && rssMb() - base >= live / 2); round++) {
        gc();
        await new Promise((r) => setTimeout(r, 50));
      }
      console.log(JSON.stringify({ released, live, collected: rssMb() - base }));
    })();
  `;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], {
    encoding: 'utf8', timeout: hangTimeout(60000), env: { ...process.env, MALLOC_MMAP_THRESHOLD_: '131072', ...noQuarantine() },
  });
  assert.equal(r.status, 0, r.stderr.slice(-2000));
  const mb = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.ok(mb.live > 600, `30 live models should hold memory (${mb.live.toFixed(0)} MB)`);
  assert.ok(mb.released < 100, `30 released models grew the process by ${mb.released.toFixed(0)} MB`);
  assert.ok(mb.collected < mb.live / 2, `collecting 30 models returned too little (${mb.collected.toFixed(0)} of ${mb.live.toFixed(0)} MB kept)`);
});
