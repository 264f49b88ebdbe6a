'use strict';
// Runs a list of jobs in a process of its own and prints their results as JSON
// on standard output. The Vulkan tests start it with the environment a run
// needs (GGML_VK_VISIBLE_DEVICES, Mesa's shader cache) and read whisper.cpp's
// log lines from its standard error.
//
//   node vulkan_child.js '<json array of steps>'
//
// A step is one of
//   { kind: 'transcribe', ctx: {...WhisperContext options}, file }
//   { kind: 'detect', ctx: {...WhisperVadContext options}, file }
//   { kind: 'parallel', steps: [...] }   (the steps at the same time)
//   { kind: 'sharedContext', ctx: {...}, files: [...] }   (one context with
//     parallelJobs set to the number of files, all of them at once)
//   { kind: 'vulkanMapped' }   (whether the Vulkan loader is mapped; Linux)
// Every step loads its own context and releases it when done.
const { addon } = require('./addon');

async function transcribe(step) {
  const ctx = new addon.WhisperContext(step.ctx);
  try {
    const { result, segments } = await ctx.transcribeFile(step.file, {}).promise;
    return { result, segments };
  } finally {
    await ctx.release();
  }
}

async function detect(step) {
  const ctx = new addon.WhisperVadContext(step.ctx);
  try {
    return await ctx.detectSpeechFile(step.file, {});
  } finally {
    await ctx.release();
  }
}

async function sharedContext(step) {
  const ctx = new addon.WhisperContext({ ...step.ctx, parallelJobs: step.files.length });
  try {
    const results = await Promise.all(step.files.map((file) => ctx.transcribeFile(file, {}).promise));
    return results.map(({ result, segments }) => ({ result, segments }));
  } finally {
    await ctx.release();
  }
}

function run(step) {
  switch (step.kind) {
    case 'sharedContext': return sharedContext(step);
    case 'transcribe': return transcribe(step);
    case 'detect': return detect(step);
    case 'parallel': return Promise.all(step.steps.map(run));
    case 'vulkanMapped': return /libvulkan\.so/.test(require('fs').readFileSync('/proc/self/maps', 'utf8'));
    default: throw new Error(`unknown step ${step.kind}`);
  }
}

async function main() {
  const steps = JSON.parse(process.argv[2]);
  const results = [];
  for (const step of steps) results.push(await run(step));
  process.stdout.write(JSON.stringify(results));
}

main().catch((e) => {
  process.stderr.write(`vulkan_child: ${e && e.stack ? e.stack : e}\n`);
  process.exitCode = 1;
});
