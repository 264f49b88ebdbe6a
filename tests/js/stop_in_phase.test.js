'use strict';
// A job ends soon after it is stopped in whichever long phase it is: inside
// an encoder pass of a model of base.en's size, inside the spectrogram of ten
// minutes of audio, inside a speech detection (whisper.cpp as patched by
// cmake/patches/whisper-*.patch). Each scenario runs in a child process of
// its own (stop_in_phase_child.js), which measures the phase uninterrupted,
// interrupts it a quarter of the way in and must then end: the job settles
// (or the process ends) well before the phase would have ended. The bounds
// are loose on purpose (a busy machine); bench/stop.js has the figures.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { models } = require('./addon');
const { runChild, lastJsonLine } = require('./child');
const { makeSizedModel, SHAPES } = require('../../bench/whisper_tools');

const CHILD = path.join(__dirname, 'stop_in_phase_child.js');

// The child's result line; `ended` is when its process ended (epoch ms).
async function scenario(name, ...args) {
  const run = await runChild(process.execPath, [CHILD, name, ...args], { timeout: 240000 });
  const ended = performance.timeOrigin + performance.now();
  assert.equal(run.signal, null, 'the process had to be killed');
  assert.equal(run.status, 0, run.stderr.slice(-3000));
  const result = lastJsonLine(run.stdout);
  assert.ok(result, run.stdout);
  return { ...result, ended };
}

// A stop a quarter of the way into the phase: the rest of the phase is three
// quarters of it; the job must have settled before half of that has passed.
function assertEndedEarly({ phaseMs, settledMs }, what) {
  assert.ok(phaseMs > 300, `${what}: the phase took only ${phaseMs} ms`);
  assert.ok(settledMs < phaseMs * 0.375, `${what}: settled ${settledMs.toFixed(0)} ms after the call, ` +
    `the whole phase takes ${phaseMs.toFixed(0)} ms`);
}

test('inside the encoder', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-stop-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const model = path.join(dir, 'ggml-base.en-random.bin');
  makeSizedModel(model, SHAPES.baseEn);

  await t.test('stop() settles the job', async () => {
    const r = await scenario('stopInEncoder', model);
    assert.equal(r.code, 'ERR_WHISPER_CANCELLED', r.message);
    assertEndedEarly(r, 'stop()');
  });
  await t.test('process.exit() ends the process', async () => {
    const r = await scenario('exitInEncoder', model);
    assertEndedEarly({ phaseMs: r.phaseMs, settledMs: r.ended - r.exitAt }, 'process.exit()');
  });
});

test('inside the spectrogram: stop() settles the job', async () => {
  const r = await scenario('stopInSpectrogram');
  assert.equal(r.code, 'ERR_WHISPER_CANCELLED', r.message);
  assertEndedEarly(r, 'stop()');
});

test('inside a speech detection', async (t) => {
  await t.test('release() rejects the detection as cancelled', async () => {
    const r = await scenario('releaseInDetection');
    assert.deepEqual([r.code, r.message], ['ERR_WHISPER_CANCELLED', 'Detection cancelled']);
    assertEndedEarly(r, 'release()');
    assert.ok(r.ranges > 100 && r.sameRanges, JSON.stringify(r));
  });
  await t.test('process.exit() ends the process', async () => {
    const r = await scenario('exitInDetection');
    assertEndedEarly({ phaseMs: r.phaseMs, settledMs: r.ended - r.exitAt }, 'process.exit()');
  });
  await t.test('worker.terminate() ends the worker', async () => {
    assertEndedEarly(await scenario('terminateInDetection'), 'worker.terminate()');
  });
});
