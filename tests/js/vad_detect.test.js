'use strict';
const test = require('node:test');
const { after } = test;
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addon, addonPath, models, audio } = require('./addon');
const { hangTimeout } = require('./time_limits');

const { WhisperVadContext, WhisperContext } = addon;

// Ranges whisper.cpp's own whisper-vad-speech-segments finds in jfk.wav with
// the default parameters, in hundredths of a second.
const JFK = [[32, 227], [327, 441], [538, 768], [816, 1062]].map(([t0, t1]) => ({ t0, t1 }));

// The 16-bit samples of a PCM WAV file, as a fresh ArrayBuffer.
function wavPcm(file) {
  const bytes = fs.readFileSync(file);
  for (let p = 12; p + 8 <= bytes.length; p += 8 + bytes.readUInt32LE(p + 4) + (bytes.readUInt32LE(p + 4) & 1)) {
    if (bytes.toString('latin1', p, p + 4) === 'data') {
      const data = bytes.subarray(p + 8, p + 8 + bytes.readUInt32LE(p + 4));
      return data.buffer.slice(data.byteOffset, data.byteOffset + data.length);
    }
  }
  throw new Error(`no data chunk in ${file}`);
}

function repeated(buffer, times) {
  const out = new Uint8Array(buffer.byteLength * times);
  for (let i = 0; i < times; i++) out.set(new Uint8Array(buffer), i * buffer.byteLength);
  return out.buffer;
}

// One thread: the model is small, and more threads only add synchronisation per window.
const vad = new WhisperVadContext({ filePath: models.vad, nThreads: 1 });
const jfkPcm = wavPcm(audio.jfk);

// jfk.wav's samples 20 times over (220 s), as a raw file for child processes.
const longPcmDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vad-long-'));
after(() => fs.rmSync(longPcmDir, { recursive: true, force: true }));
const longPcmFile = path.join(longPcmDir, 'jfk-x20.pcm');
fs.writeFileSync(longPcmFile, new Uint8Array(repeated(jfkPcm, 20)));

const readPcm = (file) => `(() => { const b = require('fs').readFileSync(${JSON.stringify(file)});
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length); })()`;

test('jfk.wav gives the ranges of whisper.cpp\'s own tool, through every request method', async () => {
  assert.deepEqual(await vad.detectSpeechFile(audio.jfk), JFK);
  assert.deepEqual(await vad.detectSpeech(audio.jfk), JFK);
  assert.deepEqual(await vad.detectSpeechData(jfkPcm), JFK);
  assert.deepEqual(Object.keys((await vad.detectSpeechData(jfkPcm))[0]), ['t0', 't1']);
});

test('audio without speech gives no ranges', async () => {
  const cases = [new ArrayBuffer(2), new ArrayBuffer(3 * 16000 * 2), new Int16Array(16000).fill(100).buffer];
  for (const buffer of cases) assert.deepEqual(await vad.detectSpeechData(buffer), []);
});

const ranges = (pairs) => pairs.map(([t0, t1]) => ({ t0, t1 }));

test('detection options change the ranges', async () => {
  const cases = [
    [{ threshold: 0.9 }, [[32, 224], [327, 381], [400, 438], [538, 765], [816, 1053]]],
    [{ minSilenceDurationMs: 2000 }, [[32, 1101]]],
    [{ minSpeechDurationMs: 1500 }, [[32, 227], [538, 768], [816, 1062]]],
    [{ speechPadMs: 0 }, [[35, 224], [330, 438], [541, 765], [819, 1059]]],
    [{ speechPadMs: -10 }, [[36, 223], [331, 437], [542, 764], [820, 1058]]],
    [{ minSilenceDurationMs: 2000, maxSpeechDurationS: 5 }, [[32, 441], [538, 768], [816, 1101]]],
    // 32-bit integers wrap.
    [{ minSilenceDurationMs: 2 ** 32 + 2000 }, [[32, 1101]]],
    [{ minSpeechDurationMs: 2 ** 32 + 1500 }, [[32, 227], [538, 768], [816, 1062]]],
    // Inherited enumerable properties count; a function is an options object too.
    [Object.create({ minSilenceDurationMs: 2000 }), [[32, 1101]]],
    [Object.assign(() => {}, { minSilenceDurationMs: 2000 }), [[32, 1101]]],
  ];
  for (const [options, expected] of cases) {
    assert.deepEqual(await vad.detectSpeechData(jfkPcm, options), ranges(expected), JSON.stringify(options));
  }
});

test('values that are not numbers, other keys and non-object options leave the defaults', async () => {
  const cases = [
    null, 5, 'threshold', [0.9],
    { threshold: '0.9', minSilenceDurationMs: '2000', speechPadMs: null, minSpeechDurationMs: true, maxSpeechDurationS: {} },
    { Threshold: 0.9, min_silence_duration_ms: 2000, speech_pad_ms: 0, nThreads: 2, language: 'de' },
    { minSilenceDurationMs: 2000n },
  ];
  for (const options of cases) {
    assert.deepEqual(await vad.detectSpeechData(jfkPcm, options), JFK, String(options));
  }
  assert.deepEqual(await vad.detectSpeechFile(audio.jfk, 'x'), JFK);
});

test('request shapes that throw', () => {
  const cases = [
    [() => vad.detectSpeechFile(), 'Expected file path'],
    [() => vad.detectSpeech(), 'Expected file path'],
    [() => vad.detectSpeechData(), 'Expected ArrayBuffer'],
    [() => vad.detectSpeechData(new Int16Array(4)), 'Expected ArrayBuffer'],
    [() => vad.detectSpeechData(Buffer.alloc(4)), 'Expected ArrayBuffer'],
    [() => vad.detectSpeechData(new DataView(new ArrayBuffer(4))), 'Expected ArrayBuffer'],
    [() => vad.detectSpeechData(audio.jfk), 'Expected ArrayBuffer'],
  ];
  for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message }, message);
});

test('requests that reject', async () => {
  const throwing = { get threshold() { throw new Error('getter failed'); } };
  const cases = [
    [() => vad.detectSpeechFile(5), 'Failed to load audio file: '],
    [() => vad.detectSpeechFile('/no/such/audio.wav'), 'Failed to load audio file: /no/such/audio.wav'],
    [() => vad.detectSpeech(models.vad), `Failed to load audio file: ${models.vad}`],
    [() => vad.detectSpeechData(new ArrayBuffer(0)), 'Empty audio data'],
    [() => vad.detectSpeechData(new ArrayBuffer(3)), 'Audio buffer size must be even for 16-bit PCM'],
    [() => vad.detectSpeechData(jfkPcm, throwing), 'getter failed'],
    [() => vad.detectSpeechFile(audio.jfk, throwing), 'getter failed'],
  ];
  for (const [call, message] of cases) {
    const promise = call();
    assert.ok(promise instanceof Promise, message);
    await assert.rejects(promise, (e) => e.constructor === Error && e.message === message, message);
  }
});

test('the caller may change its buffer as soon as the request returns', async () => {
  const buffer = jfkPcm.slice(0);
  const promise = vad.detectSpeechData(buffer);
  new Uint8Array(buffer).fill(0);
  assert.deepEqual(await promise, JFK);
});

test('release: queued and running jobs reject as cancelled, later requests fail in the job', async () => {
  const ctx = new WhisperVadContext({ filePath: models.vad, nThreads: 1 });
  const running = ctx.detectSpeechData(jfkPcm);
  const queued = ctx.detectSpeechFile(audio.jfk);
  // release() resolves once the model is freed, after both jobs have ended.
  const cancelled = [running, queued].map((job) =>
    assert.rejects(job, { message: 'Detection cancelled', code: 'ERR_WHISPER_CANCELLED' }));
  assert.equal(await ctx.release(), undefined);
  await Promise.all(cancelled);
  await assert.rejects(ctx.detectSpeechData(jfkPcm), { message: 'Invalid VAD context' });
  await assert.rejects(ctx.detectSpeechFile(audio.jfk), { message: 'Invalid VAD context' });
  await assert.rejects(ctx.detectSpeech('/no/such/audio.wav'), { message: 'Failed to load audio file: /no/such/audio.wav' });
  await assert.rejects(ctx.detectSpeechData(new ArrayBuffer(0)), { message: 'Invalid VAD context' });
});

test('methods refuse receivers that are not a WhisperVadContext', () => {
  const receivers = [{}, new WhisperContext({ filePath: models.words })];
  for (const receiver of receivers) {
    for (const method of ['detectSpeechFile', 'detectSpeechData', 'getModelInfo', 'release']) {
      assert.throws(() => WhisperVadContext.prototype[method].call(receiver, jfkPcm), Error, method);
    }
  }
});

// whisper.cpp logs the start ("detecting speech in") and end ("vad time") of
// every pass on standard error: their order shows which passes overlapped.
test('jobs on one context run one after the other, jobs on two contexts overlap', () => {
  const script = `
    const { WhisperVadContext } = require(${JSON.stringify(addonPath)});
    const pcm = ${readPcm(longPcmFile)};
    const mark = (m) => process.stderr.write('@@' + m + '\\n');
    const model = { filePath: ${JSON.stringify(models.vad)}, nThreads: 1 };
    (async () => {
      const a = new WhisperVadContext(model);
      const b = new WhisperVadContext(model);
      mark('same');
      const same = await Promise.all([a.detectSpeechData(pcm), a.detectSpeechData(pcm)]);
      mark('different');
      const different = await Promise.all([a.detectSpeechData(pcm), b.detectSpeechData(pcm)]);
      console.log(JSON.stringify([...same, ...different]));
    })();
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: hangTimeout(120000) });
  assert.equal(r.status, 0, r.stderr.slice(-2000));
  const results = JSON.parse(r.stdout);
  assert.equal(results.length, 4);
  for (const ranges of results) assert.deepEqual(ranges, results[0]);
  assert.ok(results[0].length >= JFK.length);
  const events = r.stderr.split('\n').map((line) => {
    if (line.startsWith('@@')) return line.slice(2);
    if (/detecting speech in \d+ samples/.test(line)) return 'start';
    if (/vad time = /.test(line)) return 'end';
    return null;
  }).filter(Boolean);
  assert.deepEqual(events, ['same', 'start', 'end', 'start', 'end', 'different', 'start', 'start', 'end', 'end']);
});

// Settling fails while the worker's environment goes; that must not abort the process.
test('terminating a worker thread in the middle of a detection leaves the process running', () => {
  const workerScript = `
    const { parentPort } = require('node:worker_threads');
    const { WhisperVadContext } = require(${JSON.stringify(addonPath)});
    const ctx = new WhisperVadContext({ filePath: ${JSON.stringify(models.vad)}, nThreads: 1 });
    ctx.detectSpeechData(${readPcm(longPcmFile)}).then(() => parentPort.postMessage('settled'));
    parentPort.postMessage('started');
  `;
  const script = `
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(${JSON.stringify(workerScript)}, { eval: true });
    const messages = [];
    worker.on('message', (m) => { messages.push(m); worker.terminate(); });
    worker.on('exit', () => setTimeout(() => console.log(JSON.stringify(messages)), 200));
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: hangTimeout(120000) });
  assert.equal(r.signal, null, r.stderr.slice(-2000));
  assert.equal(r.status, 0, r.stderr.slice(-2000));
  assert.deepEqual(JSON.parse(r.stdout), ['started']);
});

// The library aborts when the weights go to a GPU device; a GPU flag never reaches it.
test('useGpu with a Vulkan device visible still detects on the CPU', () => {
  const script = `
    const { WhisperVadContext } = require(${JSON.stringify(addonPath)});
    const ctx = new WhisperVadContext({ filePath: ${JSON.stringify(models.vad)}, useGpu: true, nThreads: 1 });
    ctx.detectSpeechFile(${JSON.stringify(audio.jfk)}).then((r) => console.log(JSON.stringify([ctx.getModelInfo().useGpu, r])));
  `;
  const env = { ...process.env, GGML_VK_VISIBLE_DEVICES: '0' };
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: hangTimeout(120000), env });
  assert.equal(r.signal, null, r.stderr.slice(-2000));
  assert.deepEqual(JSON.parse(r.stdout), [true, JFK]);
});
