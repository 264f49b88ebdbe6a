'use strict';
// Transcription and speech detection on a Vulkan device, compared with the CPU.
//
// ggml ignores Vulkan devices of CPU type (Mesa's lavapipe) unless
// GGML_VK_VISIBLE_DEVICES lists them, so the GPU runs happen in child
// processes with GGML_VK_VISIBLE_DEVICES=0 and Mesa's shader cache inside the
// build tree; this process itself stays on the CPU. The tests skip when the
// module was built without Vulkan or no Vulkan device exists, and fail instead
// when WHISPER_NAPI_EXPECT_VULKAN=1.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addon, addonPath, models, audio, fixture } = require('./addon');

const CHILD = path.join(__dirname, 'vulkan_child.js');
const ON_VULKAN = /whisper_backend_init_gpu: using Vulkan\d+ backend/g;
const NO_GPU = 'whisper_backend_init_gpu: no GPU found';
const speech = (name) => fixture(`speech/${name}.wav`);

function gpuEnv({ visible }) {
  const env = { ...process.env, WHISPER_NAPI_ADDON: addonPath };
  delete env.GGML_VK_VISIBLE_DEVICES;
  if (visible) env.GGML_VK_VISIBLE_DEVICES = '0';
  // Under Wine the driver sees host paths: a caller there sets the cache itself.
  env.MESA_SHADER_CACHE_DIR = process.env.MESA_SHADER_CACHE_DIR ||
    path.join(path.dirname(addonPath), '..', 'mesa-shader-cache');
  return env;
}

// Runs the steps of vulkan_child.js in a child process; asserts that it ended
// by itself with success and returns its results and log. The child writes
// into files, not pipes: Node.js for Windows under Wine cannot write to pipes.
function runChild(steps, { visible = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-vulkan-'));
  try {
    const out = fs.openSync(path.join(dir, 'out'), 'w');
    const err = fs.openSync(path.join(dir, 'err'), 'w');
    const r = spawnSync(process.execPath, [CHILD, JSON.stringify(steps)], {
      env: gpuEnv({ visible }),
      stdio: ['ignore', out, err],
      timeout: 20 * 60 * 1000, // only against a hung child; runs take seconds to a minute
    });
    fs.closeSync(out);
    fs.closeSync(err);
    if (r.error) throw r.error;
    const log = fs.readFileSync(path.join(dir, 'err'), 'utf8');
    assert.equal(r.signal, null, `child killed by ${r.signal}\n${log.slice(-4000)}`);
    assert.equal(r.status, 0, `child failed\n${log.slice(-4000)}`);
    const printed = fs.readFileSync(path.join(dir, 'out'), 'utf8');
    // Under Wine a crashed child can report status 0.
    assert.ok(printed, `child ended without a result\n${log.slice(-4000)}`);
    const results = JSON.parse(printed);
    return { results, log, vulkanContexts: (log.match(ON_VULKAN) || []).length };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const transcribeStep = (file, ctx) => ({ kind: 'transcribe', ctx: { filePath: models.words, ...ctx }, file });
const detectStep = (file, ctx) => ({ kind: 'detect', ctx: { filePath: models.vad, ...ctx }, file });

// Reference results on the CPU, in this process.
async function onCpu(step) {
  if (step.kind === 'detect') {
    const ctx = new addon.WhisperVadContext({ ...step.ctx, useGpu: false });
    try { return await ctx.detectSpeechFile(step.file, {}); } finally { await ctx.release(); }
  }
  const ctx = new addon.WhisperContext({ ...step.ctx, useGpu: false });
  try {
    const { result, segments } = await ctx.transcribeFile(step.file, {}).promise;
    return { result, segments };
  } finally { await ctx.release(); }
}

// Same text; segment times (milliseconds, in 10 ms steps) at most one step apart.
function assertSameTranscript(gpu, cpu, label) {
  assert.equal(gpu.result, cpu.result, label);
  assert.deepEqual(gpu.segments.map((s) => s.text), cpu.segments.map((s) => s.text), label);
  gpu.segments.forEach((s, i) => {
    const c = cpu.segments[i];
    assert.ok(Math.abs(s.t0 - c.t0) <= 10 && Math.abs(s.t1 - c.t1) <= 10,
      `${label}: segment ${i} at ${s.t0}-${s.t1} ms on the GPU, ${c.t0}-${c.t1} ms on the CPU`);
  });
}

// Whether the Vulkan path can run here. The first Vulkan run also fills the
// shader cache; its transcript is the first case of the comparison below.
const firstStep = transcribeStep(speech('one_two_three'), { useGpu: true, useFlashAttn: false });
function probe() {
  if (!fs.readFileSync(addonPath).includes('ggml_vulkan:')) {
    return { unavailable: 'the module was built without Vulkan (WHISPER_NAPI_VULKAN=OFF or Vulkan not found at build time)' };
  }
  const run = runChild([firstStep]);
  if (run.vulkanContexts !== 1) return { unavailable: 'no Vulkan device: ggml found none with GGML_VK_VISIBLE_DEVICES=0' };
  return { unavailable: null, first: run.results[0], lavapipe: /ggml_vulkan: 0 = llvmpipe/.test(run.log) };
}

const { unavailable, first, lavapipe } = probe();
const expectVulkan = process.env.WHISPER_NAPI_EXPECT_VULKAN === '1';
if (unavailable && expectVulkan) {
  test('Vulkan is available', () => assert.fail(`WHISPER_NAPI_EXPECT_VULKAN=1, but ${unavailable}`));
}
const vulkanTest = (name, fn) => test(name, { skip: unavailable || false }, fn);

// Flash attention on lavapipe (Mesa 22.3) crashes the process inside the
// driver now and then on longer decodes, and every time under Wine: its cases
// are short single utterances, left out under Wine.
const flashAttnCrashes = lavapipe && process.platform === 'win32';

vulkanTest('transcription on the Vulkan device gives the CPU transcript, with and without flash attention', async (t) => {
  const cases = [
    // step, expected text
    [firstStep, ' one two three'],
    [transcribeStep(speech('hello_world'), { useGpu: true, useFlashAttn: false }), ' hello world'],
    [transcribeStep(speech('stop_go_left_right'), { useGpu: true, useFlashAttn: true }), ' stop go left right'],
    [transcribeStep(speech('red_green_blue'), { useGpu: true, useFlashAttn: true }), ' red green blue'],
  ].filter(([step]) => !(flashAttnCrashes && step.ctx.useFlashAttn));
  if (flashAttnCrashes) t.diagnostic('flash attention not checked: lavapipe under Wine crashes with it');
  const later = cases.slice(1).map(([step]) => step);
  const { results, vulkanContexts } = runChild(later);
  assert.equal(vulkanContexts, later.length, 'every context ran on Vulkan');
  const gpu = [first, ...results];
  for (const [i, [step, expected]] of cases.entries()) {
    const label = `${path.basename(step.file)}, useFlashAttn ${step.ctx.useFlashAttn}`;
    const cpu = await onCpu(step);
    assert.equal(cpu.result, expected, label);
    assertSameTranscript(gpu[i], cpu, label);
  }
});

vulkanTest('two contexts transcribe on the Vulkan device at the same time', async () => {
  const pair = [
    transcribeStep(speech('hello_world'), { useGpu: true }),
    transcribeStep(speech('stop_go_left_right'), { useGpu: true }),
  ];
  const { results: [both], vulkanContexts } = runChild([{ kind: 'parallel', steps: pair }]);
  assert.equal(vulkanContexts, 2);
  const expected = [' hello world', ' stop go left right'];
  for (const [i, step] of pair.entries()) {
    const cpu = await onCpu(step);
    assert.equal(cpu.result, expected[i]);
    assertSameTranscript(both[i], cpu, expected[i]);
  }
});

vulkanTest('the CPU is used when useGpu is false or the only Vulkan device is a hidden CPU', async (t) => {
  const step = transcribeStep(speech('one_two_three'), { useGpu: true });
  const cases = [
    // child steps, GGML_VK_VISIBLE_DEVICES set
    [[transcribeStep(step.file, { useGpu: false })], true],
    [[step], false],
  ];
  const cpu = await onCpu(step);
  for (const [steps, visible] of cases) {
    const { results: [got], log, vulkanContexts } = runChild(steps, { visible });
    if (!visible && vulkanContexts > 0) {
      t.diagnostic('a Vulkan device of GPU type is present: fallback not checked');
      continue;
    }
    assert.equal(vulkanContexts, 0, `visible ${visible}`);
    assert.ok(log.includes(NO_GPU), `visible ${visible}: "${NO_GPU}" logged`);
    assertSameTranscript(got, cpu, `visible ${visible}`);
  }
});

// Wine can switch its Vulkan loader off, as on a Windows machine without any
// Vulkan driver (scripts/test-win.sh runs the suite so; the switch takes
// effect for a whole Wine session, not for one child): the module, which
// opens vulkan-1.dll only when ggml asks for Vulkan, still loads and runs on
// the CPU.
const withoutWineVulkan = process.platform === 'win32' && /vulkan-1=d/.test(process.env.WINEDLLOVERRIDES || '');
test('without a Vulkan loader the module loads and useGpu true runs on the CPU',
  { skip: !withoutWineVulkan && 'needs a Wine session with vulkan-1.dll switched off' }, async () => {
    const step = transcribeStep(speech('one_two_three'), { useGpu: true });
    const { results: [got], log, vulkanContexts } = runChild([step]);
    assert.equal(vulkanContexts, 0);
    assert.ok(log.includes(NO_GPU), `"${NO_GPU}" logged`);
    assertSameTranscript(got, await onCpu(step), 'no Vulkan loader');
  });

// ggml's Vulkan backend opens the loader and every driver when it registers;
// the module registers it only for a model that asks for a GPU. whisper.cpp
// logs the number of ggml devices at each load.
// Two jobs of one context at once, each on a decoding state of its own on the
// device: the second state sets up the Vulkan backend again.
vulkanTest('two jobs of one context on the Vulkan device, each on its own state, give the CPU transcripts', async () => {
  const files = [speech('hello_world'), speech('red_green_blue')];
  const ctx = { filePath: models.words, useGpu: true, useFlashAttn: false };
  const { results, vulkanContexts } = runChild([{ kind: 'sharedContext', ctx, files }]);
  assert.equal(vulkanContexts, 2, 'the model and the second state ran on Vulkan');
  for (const [i, file] of files.entries()) {
    assertSameTranscript(results[0][i], await onCpu(transcribeStep(file, ctx)), path.basename(file));
  }
});

const deviceCounts = (log) => [...log.matchAll(/whisper_init_with_params_no_state: devices\s+=\s+(\d+)/g)].map((m) => Number(m[1]));
vulkanTest('models that stay on the CPU open no Vulkan driver; the first useGpu model does', () => {
  const onCpuOnly = [
    transcribeStep(speech('one_two_three'), { useGpu: false }),
    detectStep(audio.jfk, { useGpu: true, nThreads: 1 }),
  ];
  const linux = process.platform === 'linux';
  const mapped = linux ? [{ kind: 'vulkanMapped' }] : [];
  const cpu = runChild([...onCpuOnly, onCpuOnly[0], ...mapped]);
  assert.equal(cpu.results[0].result, ' one two three');
  assert.equal(cpu.results[1].length, 4);
  assert.deepEqual(deviceCounts(cpu.log), [1, 1], 'only the CPU device, at both loads');
  if (linux) assert.equal(cpu.results[3], false, 'the Vulkan loader is not mapped');
  const gpu = runChild([...onCpuOnly, transcribeStep(speech('one_two_three'), { useGpu: true }), onCpuOnly[0], ...mapped]);
  assert.equal(gpu.vulkanContexts, 1);
  const counts = deviceCounts(gpu.log);
  assert.equal(counts[0], 1);
  assert.ok(counts[1] > 1 && counts[2] === counts[1], `the Vulkan device from the first useGpu load on: ${counts}`);
  assert.equal(gpu.results[2].result, ' one two three');
  assert.equal(gpu.results[3].result, ' one two three');
  if (linux) assert.equal(gpu.results[4], true, 'the Vulkan loader is mapped');
});

vulkanTest('speech detection with useGpu true and a Vulkan device visible gives the CPU ranges', async () => {
  const step = detectStep(audio.jfk, { useGpu: true, nThreads: 2 });
  const { results: [ranges] } = runChild([step]);
  const cpu = await onCpu(step);
  assert.equal(cpu.length, 4, 'jfk.wav has four speech ranges');
  assert.deepEqual(ranges, cpu);
});
