'use strict';
// One transcription on the CPU and on the Vulkan device.
//
//   node bench/vulkan.js [--build-dir DIR] [--file AUDIO] [--runs N]
//
// Needs a module built with Vulkan (default build dir: build-vulkan). Every
// figure comes from a process of its own, with GGML_VK_VISIBLE_DEVICES=0 for
// the Vulkan runs so that a CPU-type device (Mesa's lavapipe) counts too:
//   - CPU: useGpu false;
//   - Vulkan, cold: an empty Mesa shader cache, so the device compiles every
//     pipeline the transcription uses;
//   - Vulkan, warm: the cache the cold run filled.
// Each process reports the context load and the first transcription; the
// cold/warm difference is the time spent compiling shaders. Medians of N runs
// (the cold run: N fresh caches).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const model = path.join(shared, 'models', 'ggml-test-words.en.bin');

async function child(addonPath, file, useGpu) {
  const { WhisperContext } = require(addonPath);
  const t0 = process.hrtime.bigint();
  const ctx = new WhisperContext({ filePath: model, useGpu });
  const t1 = process.hrtime.bigint();
  const { result } = await ctx.transcribeFile(file, {}).promise;
  const t2 = process.hrtime.bigint();
  await ctx.release();
  process.stdout.write(JSON.stringify({ load: Number(t1 - t0) / 1e6, transcribe: Number(t2 - t1) / 1e6, result }));
}

function run(addonPath, file, useGpu, cacheDir) {
  const env = { ...process.env, MESA_SHADER_CACHE_DIR: cacheDir };
  delete env.GGML_VK_VISIBLE_DEVICES;
  if (useGpu) env.GGML_VK_VISIBLE_DEVICES = '0';
  const r = spawnSync(process.execPath, [__filename, '--child', addonPath, file, String(useGpu)], { env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`run failed:\n${r.stderr.slice(-3000)}`);
  if (useGpu && !/using Vulkan\d+ backend/.test(r.stderr)) throw new Error('the Vulkan run did not use a Vulkan device');
  return JSON.parse(r.stdout);
}

function main() {
  const args = process.argv.slice(2);
  const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
  const addonPath = path.join(path.resolve(ROOT, option('--build-dir', 'build-vulkan')), 'Release', 'index.node');
  const file = path.resolve(option('--file', path.join(ROOT, 'tests', 'fixtures', 'speech', 'two_utterances.wav')));
  const runs = Number(option('--runs', '3'));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-vulkan-bench-'));
  try {
    const rows = { cpu: [], cold: [], warm: [] };
    for (let i = 0; i < runs; i++) {
      const cache = path.join(work, `cache-${i}`);
      rows.cpu.push(run(addonPath, file, false, cache));
      rows.cold.push(run(addonPath, file, true, cache));
      rows.warm.push(run(addonPath, file, true, cache));
    }
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
    const figure = (name) => {
      const load = median(rows[name].map((r) => r.load));
      const transcribe = median(rows[name].map((r) => r.transcribe));
      return { load, transcribe, total: median(rows[name].map((r) => r.load + r.transcribe)) };
    };
    const cpu = figure('cpu');
    const cold = figure('cold');
    const warm = figure('warm');
    console.log(`file ${path.relative(process.cwd(), file)}, ${runs} run(s), ${os.cpus().length} CPUs, load average ${os.loadavg()[0].toFixed(1)}`);
    console.log('path           load ms  transcribe ms  total ms');
    for (const [name, f] of [['CPU', cpu], ['Vulkan, cold', cold], ['Vulkan, warm', warm]]) {
      console.log(`${name.padEnd(13)} ${f.load.toFixed(0).padStart(8)} ${f.transcribe.toFixed(0).padStart(14)} ${f.total.toFixed(0).padStart(9)}`);
    }
    console.log(`Vulkan (warm) / CPU: ${(warm.total / cpu.total).toFixed(1)}x the time`);
    console.log(`shader compilation, cold cache: ${(cold.total - warm.total).toFixed(0)} ms, ` +
      `${(100 * (cold.total - warm.total) / cold.total).toFixed(0)} % of the cold run`);
    const texts = new Set([...rows.cpu, ...rows.cold, ...rows.warm].map((r) => r.result));
    if (texts.size !== 1) console.log(`note: the transcripts differ: ${JSON.stringify([...texts])}`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--child') {
  child(process.argv[3], process.argv[4], process.argv[5] === 'true').catch((e) => {
    console.error(e);
    process.exitCode = 1;
  });
} else {
  main();
}
