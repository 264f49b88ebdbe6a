'use strict';
// What a context's jobs cost the rest of the process:
//   fs      a 1 kB fs.readFile while 8 transcriptions (40 s of speech each)
//           are queued on one context (the host's pool of 4 threads), worst
//           of 10 reads;
//   wakeups the JavaScript thread's context switches per second during one
//           transcription of 90 s of speech without callbacks (/proc, Linux only);
//   release the worst timer delay (a 1 ms interval) while release() frees a
//           base.en-size model;
//   memory  peak and final RSS of a process that runs 20 transcriptions with
//           nProcessors: 2 on the base.en-size model, one after the other.
//
//   node bench/jobs.js [--addon PATH] [fs|wakeups|release|memory ...]   (default: all)
//
// Each part runs in a child process of its own. The base.en-size model is
// written to build/compare/ggml-base.en-random.bin on first use.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { makeBaseSizeModel, TEST_MODEL } = require('./whisper_tools');

const ROOT = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const addonAt = args.indexOf('--addon');
const ADDON = addonAt >= 0 ? path.resolve(args.splice(addonAt, 2)[1]) : path.join(ROOT, 'build', 'Release', 'index.node');
const BASE_MODEL = path.join(ROOT, 'build', 'compare', 'ggml-base.en-random.bin');
const SPEECH = path.join(ROOT, 'tests', 'js', 'speech.js');

function baseModel() {
  if (!fs.existsSync(BASE_MODEL)) {
    fs.mkdirSync(path.dirname(BASE_MODEL), { recursive: true });
    makeBaseSizeModel(BASE_MODEL);
  }
  return BASE_MODEL;
}

const parts = {
  fs: () => `
    const { WhisperContext } = require(${JSON.stringify(ADDON)});
    const { longSpeechPcm, toArrayBuffer } = require(${JSON.stringify(SPEECH)});
    fs.writeFileSync(tmp, Buffer.alloc(1024));
    const ctx = new WhisperContext({ filePath: ${JSON.stringify(TEST_MODEL)}, useGpu: false });
    const pcm = toArrayBuffer(longSpeechPcm(40));
    const jobs = Array.from({ length: 8 }, () => ctx.transcribeData(pcm, { maxThreads: 2 }));
    (async () => {
      await new Promise((r) => setTimeout(r, 200));
      const times = [];
      for (let i = 0; i < 10; i++) {
        const start = process.hrtime.bigint();
        await fs.promises.readFile(tmp);
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
      }
      jobs.forEach((j) => j.stop());
      await Promise.allSettled(jobs.map((j) => j.promise));
      done({ worstMs: Math.max(...times), medianMs: times.sort((a, b) => a - b)[5] });
    })();`,
  wakeups: () => `
    const { WhisperContext } = require(${JSON.stringify(ADDON)});
    const { longSpeechPcm, toArrayBuffer } = require(${JSON.stringify(SPEECH)});
    const switches = () => {
      const status = fs.readFileSync('/proc/self/task/' + process.pid + '/status', 'utf8');
      const read = (k) => Number(new RegExp(k + ':\\\\s+(\\\\d+)').exec(status)[1]);
      return { voluntary: read('voluntary_ctxt_switches'), involuntary: read('nonvoluntary_ctxt_switches') };
    };
    const ctx = new WhisperContext({ filePath: ${JSON.stringify(TEST_MODEL)}, useGpu: false });
    const job = ctx.transcribeData(toArrayBuffer(longSpeechPcm(90)), { maxThreads: 4 });
    const before = switches();
    const start = Date.now();
    job.promise.then(() => {
      const seconds = (Date.now() - start) / 1000;
      const after = switches();
      done({ seconds, voluntaryPerSecond: (after.voluntary - before.voluntary) / seconds,
        involuntaryPerSecond: (after.involuntary - before.involuntary) / seconds });
    });`,
  release: () => `
    const { WhisperContext } = require(${JSON.stringify(ADDON)});
    (async () => {
      const delays = [];
      for (let round = 0; round < 5; round++) {
        const ctx = await WhisperContext.create({ filePath: ${JSON.stringify(baseModel())}, useGpu: false });
        let last = process.hrtime.bigint();
        let worst = 0;
        const timer = setInterval(() => {
          const now = process.hrtime.bigint();
          worst = Math.max(worst, Number(now - last) / 1e6);
          last = now;
        }, 1);
        await new Promise((r) => setTimeout(r, 20));
        worst = 0;
        last = process.hrtime.bigint();
        const start = process.hrtime.bigint();
        await ctx.release();
        const releaseMs = Number(process.hrtime.bigint() - start) / 1e6;
        await new Promise((r) => setTimeout(r, 5));
        clearInterval(timer);
        delays.push({ worstTimerGapMs: +worst.toFixed(2), releaseMs: +releaseMs.toFixed(1) });
      }
      done({ rounds: delays });
    })();`,
  memory: () => `
    const { WhisperContext } = require(${JSON.stringify(ADDON)});
    const { longSpeechPcm, toArrayBuffer } = require(${JSON.stringify(SPEECH)});
    const rssMb = () => process.memoryUsage().rss / 1048576;
    (async () => {
      const ctx = await WhisperContext.create({ filePath: ${JSON.stringify(baseModel())}, useGpu: false });
      const pcm = toArrayBuffer(longSpeechPcm(65));
      const loaded = rssMb();
      const after = [];
      for (let i = 0; i < 20; i++) {
        await ctx.transcribeData(pcm, { nProcessors: 2, maxThreads: 2 }).promise;
        after.push(rssMb());
      }
      done({ loadedMb: +loaded.toFixed(0), afterFirstMb: +after[0].toFixed(0), afterLastMb: +after[19].toFixed(0),
        peakMb: +(process.resourceUsage().maxRSS / 1024).toFixed(0) });
    })();`,
};

const chosen = args.length ? args : Object.keys(parts);
for (const name of chosen) {
  if (!parts[name]) throw new Error(`unknown part ${name}: one of ${Object.keys(parts).join(', ')}`);
  const tmp = path.join(require('os').tmpdir(), `whisper-napi-bench-${process.pid}.bin`);
  const script = `const fs = require('fs'); const tmp = ${JSON.stringify(tmp)};
    const done = (r) => { console.log(JSON.stringify(r)); try { fs.unlinkSync(tmp); } catch {} };
    ${parts[name]()}`;
  const out = execFileSync(process.execPath, ['-e', script], {
    encoding: 'utf8', env: { ...process.env, UV_THREADPOOL_SIZE: '4' }, stdio: ['ignore', 'pipe', 'ignore'],
  });
  console.log(`${name}: ${out.trim().split('\n').pop()}`);
}
