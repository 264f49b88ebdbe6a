'use strict';
// WhisperContext refuses files it cannot load with its one error, and a bad
// file never takes the process down. Each load runs in a child process, so a
// crash shows as a failed case instead of killing the runner.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { addonPath, models, audio } = require('./addon');
const variants = require('./model_bytes');
const { hangTimeout } = require('./time_limits');

const HANG = hangTimeout(60000);

const CHILD = `
const { WhisperContext } = require(process.env.ADDON);
try {
  const ctx = new WhisperContext({ filePath: process.env.MODEL, useGpu: false });
  ctx.release();
  console.log(JSON.stringify({ loaded: true }));
} catch (e) {
  console.log(JSON.stringify({ loaded: false, type: e.constructor.name, message: e.message }));
}`;

function loadInChild(modelPath) {
  const r = spawnSync(process.execPath, ['-e', CHILD], {
    env: { ...process.env, ADDON: addonPath, MODEL: modelPath },
    encoding: 'utf8',
    timeout: HANG,
  });
  assert.equal(r.signal, null, `child killed by ${r.signal} loading ${modelPath}\n${r.stderr.slice(-2000)}`);
  assert.equal(r.status, 0, `child exited with ${r.status} loading ${modelPath}\n${r.stderr.slice(-2000)}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

// Offset of the first tensor header: after the hyper-parameters, the mel
// filters and the vocabulary.
function firstTensorOffset(model) {
  let offset = 4 + 11 * 4;
  const filterFloats = model.readInt32LE(offset) * model.readInt32LE(offset + 4);
  offset += 8 + filterFloats * 4;
  const tokens = model.readInt32LE(offset);
  offset += 4;
  for (let i = 0; i < tokens; i++) offset += 4 + model.readUInt32LE(offset);
  return offset;
}

test('files the model loader refuses', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'model-load-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const words = fs.readFileSync(models.words);
  const write = (name, bytes) => {
    const p = path.join(dir, name);
    fs.writeFileSync(p, bytes);
    return p;
  };
  const fiveDims = Buffer.from(words);
  fiveDims.writeInt32LE(5, firstTensorOffset(words));

  const cases = [
    ['missing file', path.join(dir, 'no-such-model.bin')],
    ['directory', dir],
    ['text file', write('notes.txt', 'not a model\n')],
    ['WAV file', audio.jfk],
    ['test model cut after its header', write('cut-header.bin', words.subarray(0, 1000))],
    ['test model cut in half', write('cut-half.bin', words.subarray(0, words.length >> 1))],
    ['test model less its last byte', write('cut-end.bin', words.subarray(0, words.length - 1))],
    ['VAD model', models.vad],
    ['tensor-less model', models.tensorless],
    ['tensor header with 5 dimensions', write('five-dims.bin', fiveDims)],
    // Each of these loads in whisper.cpp and then aborts the process or
    // decodes nothing: the library's graphs have room for 85 encoder and 54
    // decoder layers, its CPU convolution takes f16 kernels only, and a text
    // context under 12 leaves the decoder no step for a word.
    ['86 encoder layers', write('encoder-86.bin', variants.withLayers(words, 'encoder', 86))],
    ['55 decoder layers', write('decoder-55.bin', variants.withLayers(words, 'decoder', 55))],
    ['all tensors f32 (file type 0)', write('f32.bin', variants.allF32(words))],
    ['text context of 8', write('text-ctx-8.bin', variants.withTextContext(words, 8))],
    ['no vocabulary', write('no-vocabulary.bin', variants.withoutVocabulary(words))],
  ];
  for (const [what, modelPath] of cases) {
    await t.test(what, () => {
      assert.deepEqual(loadInChild(modelPath), {
        loaded: false, type: 'Error', message: 'Failed to initialize whisper context',
      });
    });
  }
});

test('the test model loads, also at the largest layer counts the library runs', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'model-load-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const words = fs.readFileSync(models.words);
  const cases = [
    ['test model', models.words],
    ['85 encoder layers', path.join(dir, 'encoder-85.bin'), variants.withLayers(words, 'encoder', 85)],
    ['54 decoder layers', path.join(dir, 'decoder-54.bin'), variants.withLayers(words, 'decoder', 54)],
    ['text context of 12', path.join(dir, 'text-ctx-12.bin'), variants.withTextContext(words, 12)],
  ];
  for (const [what, modelPath, bytes] of cases) {
    await t.test(what, () => {
      if (bytes) fs.writeFileSync(modelPath, bytes);
      assert.deepEqual(loadInChild(modelPath), { loaded: true });
    });
  }
});

// The path is renamed between a loadable and a refused file while contexts
// load from it: what the check read is what the library loads, so every
// construction either loads the test model or refuses, and the process lives.
const SWAPPED = `
const { WhisperContext, WhisperVadContext } = require(process.env.ADDON);
const counts = { loaded: 0, refused: 0 };
const until = Date.now() + Number(process.env.MILLISECONDS);
while (Date.now() < until) {
  for (const [Context, filePath] of [[WhisperContext, process.env.MODEL], [WhisperVadContext, process.env.VAD]]) {
    try {
      new Context({ filePath, useGpu: false }).release();
      counts.loaded++;
    } catch (e) {
      if (!/^Failed to initialize whisper (vad )?context$/.test(e.message)) throw e;
      counts.refused++;
    }
  }
}
console.log(JSON.stringify(counts));`;

const SWAPPER = `
const fs = require('fs');
const [target, ...sources] = process.argv.slice(1);
for (let i = 0; ; i++) {
  const source = sources[i % sources.length];
  const link = target + '.' + (i % 2);
  fs.rmSync(link, { force: true });
  fs.linkSync(source, link);
  fs.renameSync(link, target);
}`;

// Windows renames no file over one that is open without delete sharing.
test('a model path swapped while contexts load', { skip: process.platform === 'win32' && 'POSIX renames' }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'model-swap-'));
  const words = fs.readFileSync(models.words);
  const copy = (name, bytes) => {
    const p = path.join(dir, name);
    fs.writeFileSync(p, bytes);
    return p;
  };
  const good = copy('good.bin', words);
  const bad = copy('bad.bin', variants.withLayers(words, 'encoder', 128));
  const vadGood = copy('vad-good.bin', fs.readFileSync(models.vad));
  const vadBad = copy('vad-bad.bin', words);
  const target = path.join(dir, 'model.bin');
  const vadTarget = path.join(dir, 'vad.bin');
  fs.copyFileSync(good, target);
  fs.copyFileSync(vadGood, vadTarget);
  const swappers = [[target, good, bad], [vadTarget, vadGood, vadBad]].map((args) => spawn(process.execPath,
    ['-e', SWAPPER, ...args], { stdio: 'ignore' }));
  t.after(() => {
    for (const swapper of swappers) swapper.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const r = await new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', SWAPPED], {
      env: { ...process.env, ADDON: addonPath, MODEL: target, VAD: vadTarget, MILLISECONDS: '4000' },
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    const timer = setTimeout(() => child.kill('SIGKILL'), HANG);
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
  assert.equal(r.signal, null, `loading child killed by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  const counts = JSON.parse(r.stdout.trim());
  // Both files were seen, so the swap raced the loads.
  assert.ok(counts.loaded > 0 && counts.refused > 0, JSON.stringify(counts));
});

// The offsets of every tensor header's dimension count in a ggml model file.
function dimensionCountOffsets(model, offset) {
  const offsets = [];
  while (offset + 12 <= model.length) {
    offsets.push(offset);
    const dims = model.readInt32LE(offset);
    const ne = Array.from({ length: dims }, (_, i) => model.readInt32LE(offset + 12 + 4 * i));
    const type = model.readInt32LE(offset + 8);
    offset += 12 + 4 * dims + model.readInt32LE(offset + 4) + ne.reduce((a, b) => a * b, 1) * (type === 0 ? 4 : 2);
  }
  return offsets;
}

// The first tensor header of the VAD model: after its magic, its type name,
// version and hyper-parameters.
function firstVadTensorOffset(model) {
  let offset = 8 + model.readInt32LE(4) + 3 * 4 + 2 * 4;
  const layers = model.readInt32LE(offset);
  return offset + 4 + layers * 3 * 4 + 4 * 4;
}

// Writes, in place, a dimension count of 100000 into every tensor header and
// puts the real ones back, over and over, with a pause now and then.
const REWRITER = `
const fs = require('fs');
const [file, ...offsets] = process.argv.slice(1);
const fd = fs.openSync(file, 'r+');
const real = offsets.map((o) => { const b = Buffer.alloc(4); fs.readSync(fd, b, 0, 4, Number(o)); return b; });
const bad = Buffer.alloc(4);
bad.writeInt32LE(100000);
for (let i = 0; ; i++) {
  for (const o of offsets) fs.writeSync(fd, bad, 0, 4, Number(o));
  offsets.forEach((o, k) => fs.writeSync(fd, real[k], 0, 4, Number(o)));
  if (i % 200 === 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 30);
}`;

const REWRITTEN = `
const { WhisperContext, WhisperVadContext } = require(process.env.ADDON);
const counts = { loaded: 0, refused: 0, reasons: {} };
const until = Date.now() + Number(process.env.MILLISECONDS);
while (Date.now() < until) {
  for (const [Context, filePath] of [[WhisperContext, process.env.MODEL], [WhisperVadContext, process.env.VAD]]) {
    try {
      new Context({ filePath, useGpu: false }).release();
      counts.loaded++;
    } catch (e) {
      if (!/^Failed to initialize whisper (vad )?context$/.test(e.message)) throw e;
      counts.refused++;
      const reason = e.cause ? e.cause.message.replace(/^.*?: /, '').replace(/\\d+/g, 'N') : '';
      counts.reasons[reason] = (counts.reasons[reason] || 0) + 1;
    }
  }
}
console.log(JSON.stringify(counts));`;

test('a model file written in place while contexts load', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'model-rewrite-'));
  const model = path.join(dir, 'model.bin');
  const vad = path.join(dir, 'vad.bin');
  fs.copyFileSync(models.words, model);
  fs.copyFileSync(models.vad, vad);
  const words = fs.readFileSync(model);
  const silero = fs.readFileSync(vad);
  const rewriters = [[model, dimensionCountOffsets(words, firstTensorOffset(words))],
    [vad, dimensionCountOffsets(silero, firstVadTensorOffset(silero))]].map(([file, offsets]) =>
    spawn(process.execPath, ['-e', REWRITER, file, ...offsets.map(String)], { stdio: 'ignore' }));
  t.after(() => {
    for (const rewriter of rewriters) rewriter.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const r = await new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', REWRITTEN], {
      env: { ...process.env, ADDON: addonPath, MODEL: model, VAD: vad, MILLISECONDS: '4000' },
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    const timer = setTimeout(() => child.kill('SIGKILL'), HANG);
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
  assert.equal(r.signal, null, `loading child killed by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  const counts = JSON.parse(r.stdout.trim());
  // The writes raced the loads, and each load that met one was refused as
  // changed or for the dimension count it saw.
  assert.ok(counts.refused > 0, JSON.stringify(counts));
  for (const reason of Object.keys(counts.reasons)) {
    assert.match(reason, /changed while it was loading|has a malformed tensor header|stores the tensor/, JSON.stringify(counts));
  }
});

// ggml's abort handler would fork a debugger for a backtrace; the module
// turns that off unless the user has chosen.
test('GGML_NO_BACKTRACE is set at module load unless the user set it', async (t) => {
  const cases = [['unset', undefined, '1'], ['set by the user', 'keep', 'keep']];
  for (const [what, value, expected] of cases) {
    await t.test(what, () => {
      const env = { ...process.env, ADDON: addonPath };
      delete env.GGML_NO_BACKTRACE;
      if (value !== undefined) env.GGML_NO_BACKTRACE = value;
      const r = spawnSync(process.execPath, ['-e',
        'require(process.env.ADDON); console.log(process.env.GGML_NO_BACKTRACE)'], { env, encoding: 'utf8', timeout: HANG });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout.trim(), expected);
    });
  }
});
