'use strict';
// Model load and module load figures.
//
//   node bench/model_load.js [--build-dir DIR] [--runs N] [--rounds R] [--model FILE]
//
// - WhisperContext construction on the test model (wall-clock and CPU time,
//   medians) against whisper.cpp's own
//   whisper_init_from_file_with_params on the same file (bench/model_load_bench,
//   built with `node scripts/build.js --build-dir DIR -- -DWHISPER_NAPI_BENCH=ON`),
//   and the module's peak resident memory after its loads (maxRssMiB);
// - the cost of require()-ing index.node on top of Node's own start.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const buildDir = path.resolve(ROOT, option('--build-dir', 'build'));
const runs = Number(option('--runs', '10'));
const rounds = Number(option('--rounds', '6'));
const addonPath = path.join(buildDir, 'Release', 'index.node');
const shared = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const model = path.resolve(option('--model', path.join(shared, 'models', 'ggml-test-words.en.bin')));

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;

function measureConstruction() {
  const { WhisperContext } = require(addonPath);
  new WhisperContext({ filePath: model, useGpu: false }).release();
  const wall = [];
  const cpu = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    const cpuStart = process.cpuUsage();
    const ctx = new WhisperContext({ filePath: model, useGpu: false });
    const used = process.cpuUsage(cpuStart);
    wall.push(ms(start));
    cpu.push((used.user + used.system) / 1e3);
    ctx.release();
  }
  console.log(JSON.stringify({ wallMs: median(wall), cpuMs: median(cpu), maxRssMiB: process.resourceUsage().maxRSS / 1024 }));
}

function runJson(cmd, cmdArgs) {
  const r = spawnSync(cmd, cmdArgs, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  if (r.status !== 0) throw new Error(`${cmd} ${cmdArgs.join(' ')} failed with ${r.status}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

function wallMs(script) {
  const start = process.hrtime.bigint();
  const r = spawnSync(process.execPath, ['-e', script], { stdio: 'ignore' });
  if (r.status !== 0) throw new Error(`node -e ${script} failed`);
  return ms(start);
}

function moduleLoadCost() {
  const bare = [];
  const withModule = [];
  const requireScript = `require(${JSON.stringify(addonPath)})`;
  for (let i = 0; i < runs * rounds; i++) {
    bare.push(wallMs('0'));
    withModule.push(wallMs(requireScript));
  }
  const inProcess = runJson(process.execPath, ['-e',
    `const s = process.hrtime.bigint(); require(${JSON.stringify(addonPath)});
     console.log(JSON.stringify({ ms: Number(process.hrtime.bigint() - s) / 1e6 }))`]).ms;
  return { nodeStartMedianMs: median(bare), withRequireMedianMs: median(withModule),
    addedMedianMs: median(withModule) - median(bare), requireInProcessMs: inProcess };
}

function main() {
  if (args.includes('--measure-construction')) return measureConstruction();
  const nativeBench = path.join(buildDir, 'bench', 'model_load', 'model_load_bench');
  const report = { model: path.basename(model), runs };
  if (fs.existsSync(nativeBench)) {
    // Alternate the two sides so that a change in the machine's load hits both.
    const library = [];
    const module = [];
    for (let r = 0; r < rounds; r++) {
      library.push(runJson(nativeBench, [model, String(runs)]));
      module.push(runJson(process.execPath, [__filename, '--measure-construction', '--build-dir', buildDir, '--runs', String(runs), '--model', model]));
    }
    const pick = (xs, key) => median(xs.map((x) => x[key]));
    const libraryCpu = pick(library, 'libraryLoadCpuMs');
    const libraryWall = pick(library, 'libraryLoadWallMs');
    report.construction = {
      rounds, libraryWallMs: libraryWall, moduleWallMs: pick(module, 'wallMs'),
      libraryCpuMs: libraryCpu, moduleCpuMs: pick(module, 'cpuMs'),
      moduleMaxRssMiB: pick(module, 'maxRssMiB'),
      overheadWallPercent: 100 * (pick(module, 'wallMs') / libraryWall - 1),
      overheadCpuPercent: 100 * (pick(module, 'cpuMs') / libraryCpu - 1),
      fileCheckWallMs: pick(library, 'checkWallMs'), fileCheckCpuMs: pick(library, 'checkCpuMs'),
    };
  } else {
    // The module's side alone.
    const module = [];
    for (let r = 0; r < rounds; r++) {
      module.push(runJson(process.execPath, [__filename, '--measure-construction', '--build-dir', buildDir, '--runs', String(runs), '--model', model]));
    }
    report.construction = { rounds, moduleWallMs: median(module.map((x) => x.wallMs)),
      moduleCpuMs: median(module.map((x) => x.cpuMs)), moduleMaxRssMiB: median(module.map((x) => x.maxRssMiB)),
      library: `no ${nativeBench}: build with -- -DWHISPER_NAPI_BENCH=ON` };
  }
  report.moduleLoad = moduleLoadCost();
  console.log(JSON.stringify(report, null, 2));
}

main();
