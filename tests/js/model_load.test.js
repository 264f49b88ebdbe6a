'use strict';
// WhisperContext refuses files it cannot load with its one error, and a bad
// file never takes the process down. Each load runs in a child process, so a
// crash shows as a failed case instead of killing the runner.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addonPath, models, audio } = require('./addon');

const CHILD = `
const { WhisperContext } = require(process.env.ADDON);
const { hangTimeout } = require('./time_limits');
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
    timeout: hangTimeout(60000),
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
  ];
  for (const [what, modelPath] of cases) {
    await t.test(what, () => {
      assert.deepEqual(loadInChild(modelPath), {
        loaded: false, type: 'Error', message: 'Failed to initialize whisper context',
      });
    });
  }
});

test('the test model loads', () => {
  assert.deepEqual(loadInChild(models.words), { loaded: true });
});
