'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addon, addonPath, models, audio, processors } = require('./addon');
const { hangTimeout } = require('./time_limits');

const { WhisperVadContext } = addon;

test('constructor call shapes', () => {
  const cases = [
    [() => WhisperVadContext({ filePath: models.vad }), TypeError, "Class constructors cannot be invoked without 'new'"],
    [() => new WhisperVadContext(), TypeError, 'Expected options object'],
    [() => new WhisperVadContext(null), TypeError, 'Expected options object'],
    [() => new WhisperVadContext(models.vad), TypeError, 'Expected options object'],
    [() => new WhisperVadContext({}), TypeError, 'Model path is required'],
    [() => new WhisperVadContext({ filePath: 5 }), TypeError, 'Model path is required'],
    [() => new WhisperVadContext({ filePath: '' }), TypeError, 'Model path is required'],
    [() => new WhisperVadContext(() => {}), TypeError, 'Model path is required'],
  ];
  for (const [make, type, message] of cases) {
    assert.throws(make, (e) => e.constructor === type && e.message === message, message);
  }
});

test('all options are read before the path is tested', () => {
  const read = [];
  const options = {};
  for (const key of ['filePath', 'useGpu', 'nThreads']) {
    Object.defineProperty(options, key, { enumerable: true, get: () => { read.push(key); return undefined; } });
  }
  assert.throws(() => new WhisperVadContext(options), { name: 'TypeError', message: 'Model path is required' });
  assert.deepEqual(read, ['filePath', 'useGpu', 'nThreads']);
});

test('a throwing option getter fails the constructor with its exception', () => {
  const options = { filePath: models.vad, get nThreads() { throw new RangeError('no threads'); } };
  assert.throws(() => new WhisperVadContext(options), { name: 'RangeError', message: 'no threads' });
});

test('getModelInfo reports the effective options, the same object before and after release', async () => {
  const cores = processors;
  const cases = [
    [{}, { useGpu: true, nThreads: 1 }],
    [{ nThreads: 2.7 }, { useGpu: true, nThreads: Math.min(2, cores) }],
    [{ nThreads: -1 }, { useGpu: true, nThreads: -1 }],
    [{ nThreads: '8', useGpu: 'false' }, { useGpu: true, nThreads: 1 }],
    [{ nThreads: cores + 1 }, { useGpu: true, nThreads: cores }],
    [{ nThreads: 2 ** 32 + 3 }, { useGpu: true, nThreads: Math.min(3, cores) }],
    [{ nThreads: NaN, useGpu: false }, { useGpu: false, nThreads: 0 }],
  ];
  for (const [options, expected] of cases) {
    const ctx = new WhisperVadContext({ filePath: models.vad, ...options });
    const info = ctx.getModelInfo();
    assert.deepEqual(Object.keys(info), ['filePath', 'useGpu', 'nThreads']);
    assert.deepEqual(info, { filePath: models.vad, ...expected }, JSON.stringify(options));
    assert.equal(ctx.getModelInfo('ignored'), info);
    assert.equal(await ctx.release(), undefined);
    assert.equal(await ctx.release(), undefined);
    assert.equal(ctx.getModelInfo(), info);
  }
});

test('loadModelInfo touches no file', () => {
  assert.deepEqual(WhisperVadContext.loadModelInfo('/no/such/vad.bin'), { path: '/no/such/vad.bin', type: 'whisper_vad' });
  assert.deepEqual(Object.keys(WhisperVadContext.loadModelInfo('x')), ['path', 'type']);
  assert.deepEqual(WhisperVadContext.loadModelInfo(5), { path: '', type: 'whisper_vad' });
  assert.throws(() => WhisperVadContext.loadModelInfo(), { name: 'TypeError', message: 'Expected model path' });
});

// In a child process: whisper.cpp aborts the process on some of these files.
test('files that are not a usable VAD model are refused without a crash', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vad-model-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const vad = fs.readFileSync(models.vad);
  const write = (name, bytes) => { const p = path.join(dir, name); fs.writeFileSync(p, bytes); return p; };
  const files = {
    whisperModel: models.words,
    tensorlessWhisperModel: models.tensorless,
    truncatedHeader: write('header.bin', vad.subarray(0, 40)),
    truncatedWeights: write('weights.bin', vad.subarray(0, Math.floor(vad.length / 2))),
    lastByteMissing: write('short.bin', vad.subarray(0, vad.length - 1)),
    textFile: write('model.txt', 'not a model\n'),
    emptyFile: write('empty.bin', ''),
    directory: dir,
    missingFile: path.join(dir, 'missing.bin'),
  };
  const script = `
    const { WhisperVadContext } = require(${JSON.stringify(addonPath)});
    const files = ${JSON.stringify(files)};
    const out = {};
    for (const [name, filePath] of Object.entries(files)) {
      try { new WhisperVadContext({ filePath }); out[name] = 'loaded'; }
      catch (e) { out[name] = e.constructor.name + ': ' + e.message; }
    }
    console.log(JSON.stringify(out));
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: hangTimeout(60000) });
  assert.equal(r.signal, null, r.stderr.slice(-2000));
  assert.equal(r.status, 0, r.stderr.slice(-2000));
  const refused = 'Error: Failed to initialize whisper vad context';
  assert.deepEqual(JSON.parse(r.stdout), Object.fromEntries(Object.keys(files).map((k) => [k, refused])));
});

// A fixed mmap threshold keeps glibc from moving large blocks onto the heap
// after the first free, so that freed models show in RSS.
test('released, collected and released-while-running contexts free the model', {
  skip: process.platform !== 'linux' && 'RSS shows freed memory only with glibc and a fixed mmap threshold',
}, () => {
  const script = `
    const { WhisperVadContext } = require(${JSON.stringify(addonPath)});
    const model = { filePath: ${JSON.stringify(models.vad)}, nThreads: 1 };
    const rssMb = () => process.memoryUsage().rss / 1048576;
    const settle = async () => { for (let i = 0; i < 5; i++) { gc(); await new Promise((r) => setTimeout(r, 50)); } };
    (async () => {
      await new WhisperVadContext(model).detectSpeechFile(${JSON.stringify(audio.jfk)});
      await settle();
      const base = rssMb();
      for (let i = 0; i < 40; i++) await new WhisperVadContext(model).release();
      const released = rssMb() - base;
      const jobs = [];
      for (let i = 0; i < 40; i++) {
        const ctx = new WhisperVadContext(model);
        jobs.push(ctx.detectSpeechFile(${JSON.stringify(audio.jfk)}));
        ctx.release();
      }
      await Promise.all(jobs);
      await settle();
      const afterJobs = rssMb() - base;
      let live = Array.from({ length: 40 }, () => new WhisperVadContext(model));
      const held = rssMb() - base;
      live = null;
      await settle();
      console.log(JSON.stringify({ released, afterJobs, held, collected: rssMb() - base }));
    })();
  `;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], {
    encoding: 'utf8', timeout: hangTimeout(120000), env: { ...process.env, MALLOC_MMAP_THRESHOLD_: '131072' },
  });
  assert.equal(r.status, 0, r.stderr.slice(-2000));
  const { released, afterJobs, held, collected } = JSON.parse(r.stdout);
  // 40 loaded models take about 100 MB.
  assert.ok(held > 60, `held ${held}`);
  for (const [name, mb] of Object.entries({ released, afterJobs, collected })) assert.ok(mb < 20, `${name} ${mb}`);
});
