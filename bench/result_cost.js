'use strict';
// What the result's details and beam search cost: one transcription timed
// without options, with tokens: true, and with beamSize: 5, in interleaved
// rounds, each on a newly loaded model (the load is not timed).
//
//   node bench/result_cost.js [--rounds N] [--threads N] [--short]
//
// Each cell gives the wall time and, after it, the process's CPU time (user
// and system) of the transcription; with --threads 1 the CPU time counts the
// decode's own work, which other load on the machine changes little. --short:
// only the test model on tests/fixtures/speech/two_utterances.wav.
//
// Audio: the speech fixtures one after the other, 1 s of silence between
// them (about 15 s, five segments), and the base.en-size random model of
// bench:compare on jfk.wav (one window; its decoder is steered to two tokens).
const fs = require('fs');
const path = require('path');
const { makeBaseSizeModel, OUT } = require('./whisper_tools');

const ROOT = path.resolve(__dirname, '..');
const SHARED = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const addon = require(process.env.WHISPER_NAPI_ADDON || path.join(ROOT, 'build', 'Release', 'index.node'));

function parseArgs(argv) {
  const opts = { rounds: 9, threads: 4, short: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--rounds') opts.rounds = Number(argv[++i]);
    else if (argv[i] === '--threads') opts.threads = Number(argv[++i]);
    else if (argv[i] === '--short') opts.short = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return opts;
}

function dataOf(file) {
  const bytes = fs.readFileSync(file);
  let p = 12;
  while (bytes.toString('latin1', p, p + 4) !== 'data') p += 8 + bytes.readUInt32LE(p + 4);
  return bytes.subarray(p + 8, p + 8 + bytes.readUInt32LE(p + 4));
}

function fixturesPcm() {
  const dir = path.join(ROOT, 'tests', 'fixtures', 'speech');
  const parts = [];
  for (const name of ['one_two_three', 'hello_world', 'red_green_blue', 'stop_go_left_right', 'hello_world']) {
    parts.push(dataOf(path.join(dir, `${name}.wav`)), Buffer.alloc(32000));
  }
  const pcm = Buffer.concat(parts);
  return pcm.buffer.slice(pcm.byteOffset, pcm.byteOffset + pcm.length);
}

async function timedRun(model, pcm, options) {
  const ctx = new addon.WhisperContext({ filePath: model, useGpu: false });
  const start = process.hrtime.bigint();
  const cpu = process.cpuUsage();
  const result = await ctx.transcribeData(pcm.slice(0), options).promise;
  const used = process.cpuUsage(cpu);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  await ctx.release();
  return { ms, cpuMs: (used.user + used.system) / 1000, text: result.result };
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const baseModel = path.join(OUT, 'ggml-base.en-random.bin');
  if (!fs.existsSync(baseModel)) makeBaseSizeModel(baseModel);
  const jfk = dataOf(path.join(SHARED, 'audio', 'jfk.wav'));
  const twoUtterances = dataOf(path.join(ROOT, 'tests', 'fixtures', 'speech', 'two_utterances.wav'));
  const testModel = path.join(SHARED, 'models', 'ggml-test-words.en.bin');
  const cases = opts.short ? [['test model, two_utterances.wav (6 s)', testModel,
    twoUtterances.buffer.slice(twoUtterances.byteOffset, twoUtterances.byteOffset + twoUtterances.length)]] : [
    ['test model, speech fixtures (15 s)', path.join(SHARED, 'models', 'ggml-test-words.en.bin'), fixturesPcm()],
    ['base.en-size, jfk.wav (11 s)', baseModel, jfk.buffer.slice(jfk.byteOffset, jfk.byteOffset + jfk.length)],
  ];
  const variants = [['greedy', {}], ['tokens: true', { tokens: true }], ['beamSize: 5', { beamSize: 5 }]];
  addon.WhisperContext.toggleNativeLog(true, () => {}, { quiet: true });
  console.log(`${opts.rounds} interleaved rounds, maxThreads ${opts.threads}, temperatureInc 0; median wall / CPU ms ` +
    "(ratio to greedy, median of the rounds' ratios)");
  console.log(`| audio | ${variants.map(([v]) => v).join(' | ')} |`);
  console.log(`|---|${variants.map(() => '---').join('|')}|`);
  for (const [label, model, pcm] of cases) {
    const runs = variants.map(() => []);
    for (let round = 0; round < opts.rounds; round++) {
      // Each round starts with another variant, so that none always runs first.
      for (let k = 0; k < variants.length; k++) {
        const v = (round + k) % variants.length;
        const options = { language: 'en', maxThreads: opts.threads, temperatureInc: 0, ...variants[v][1] };
        runs[v][round] = await timedRun(model, pcm, options);
      }
    }
    const cell = (v, key) => {
      const t = runs[v].map((r) => r[key]);
      const ratio = median(t.map((ms, i) => ms / runs[0][i][key]));
      return v === 0 ? `${median(t).toFixed(0)}` : `${median(t).toFixed(0)} (${ratio.toFixed(3)}x)`;
    };
    const cells = variants.map((_, v) => `${cell(v, 'ms')} / ${cell(v, 'cpuMs')} ms`);
    console.log(`| ${label} | ${cells.join(' | ')} |`);
  }
  addon.WhisperContext.toggleNativeLog(false);
}

main().catch((error) => { console.error(error); process.exit(1); });
