'use strict';
// Seeded random calls of every method of both classes, with arguments of
// every JavaScript type. Exits 0 with a JSON summary when every synchronous
// error and every rejection was a documented one and every promise settled;
// a crash ends the process some other way.
//
//   node --expose-gc tests/js/fuzz_requests_driver.js [--seed N] [--calls N] [--budget-ms N]
const fs = require('fs');
const path = require('path');
const { addon, models, ROOT } = require('./addon');

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : fallback);
const seed = option('--seed', 1);
const maxCalls = option('--calls', 4000);
const budgetMs = option('--budget-ms', 20000);
const settleMs = option('--settle-ms', 120000);

const random = require('./seeded_random')(seed);
const pick = (xs) => xs[Math.floor(random() * xs.length)];

class Sentinel extends Error {}
const thrower = () => { throw new Sentinel('thrown by the test'); };

const speech = path.join(ROOT, 'tests', 'fixtures', 'speech', 'hello_world.wav');
const shortWav = path.join(ROOT, 'tests', 'fixtures', 'audio', 'speech_16k_s16.wav');
// Four seconds, two utterances: long enough to be stopped midway.
const longSpeech = path.join(ROOT, 'tests', 'fixtures', 'speech', 'two_utterances.wav');

function detached() {
  const b = new ArrayBuffer(64);
  structuredClone(b, { transfer: [b] });
  return b;
}

function revokedProxy() {
  const p = Proxy.revocable({}, {});
  p.revoke();
  return p.proxy;
}

const throwingTraps = new Proxy({}, {
  get: thrower, has: thrower, ownKeys: thrower, getOwnPropertyDescriptor: thrower, getPrototypeOf: thrower,
});

function getterObject(keys) {
  const o = {};
  for (const k of keys) Object.defineProperty(o, k, { enumerable: true, get: thrower });
  return o;
}

const OPTION_KEYS = ['filePath', 'useGpu', 'useFlashAttn', 'nThreads', 'language', 'translate', 'maxThreads',
  'maxContext', 'maxLen', 'tokenTimestamps', 'tdrzEnable', 'wordThold', 'offset', 'duration', 'temperature',
  'temperatureInc', 'beamSize', 'bestOf', 'prompt', 'nProcessors', 'onProgress', 'onNewSegments', 'threshold',
  'minSpeechDurationMs', 'minSilenceDurationMs', 'maxSpeechDurationS', 'speechPadMs', 'samplesOverlap',
  'tokens', 'specialTokens', 'suppressNonSpeechTokens', 'suppressRegex', 'noSpeechThold', 'entropyThold',
  'logprobThold', 'splitOnWord', 'audioCtx', 'carryInitialPrompt', 'maxTokens', 'singleSegment', 'grammar',
  'grammarRule', 'grammarPenalty', 'dtw', 'topMost'];

// Scalars and objects of every type; fresh objects on every call.
const SCALARS = [
  () => undefined, () => null, () => true, () => false, () => 0, () => -0, () => 1, () => -1, () => 2.7,
  () => NaN, () => Infinity, () => -Infinity, () => 2 ** 31, () => 2 ** 31 - 1, () => -(2 ** 31), () => 2 ** 53,
  () => Number.MAX_VALUE, () => Number.MIN_VALUE, () => 4, () => 100, () => '', () => 'x', () => 'en', () => 'auto',
  () => 'x'.repeat(5000), () => '\u0000', () => '\u{1F600}', () => Symbol('s'), () => Symbol.iterator, () => 0n,
  () => 2n ** 64n, () => -1n, () => '(', () => '[a-', () => 'root ::= " one" | " two"', () => 'root ::= x',
  () => 'tiny.en', () => 1500, () => 1501,
];
const PATHS = [() => speech, () => shortWav, () => longSpeech, () => models.words, () => models.vad,
  () => models.tensorless, () => path.join(ROOT, 'no-such-file.wav'), () => ROOT];
const BUFFERS = [() => new ArrayBuffer(0), () => new ArrayBuffer(1), () => new ArrayBuffer(3200),
  () => new ArrayBuffer(32001), () => new Int16Array(8), () => new Uint8Array(3), () => new Float32Array(2),
  () => new DataView(new ArrayBuffer(8)), () => Buffer.alloc(16), () => new SharedArrayBuffer(64), detached,
  () => { const b = new ArrayBuffer(6400); new Int16Array(b).fill(12000); return b; }];
const OBJECTS = [() => ({}), () => [], () => [1, 2, 3], () => Object.create(null), () => new Array(3),
  () => () => {}, () => thrower, () => class {}, () => new Date(0), () => /x/, () => new Map(),
  () => throwingTraps, revokedProxy, () => getterObject(OPTION_KEYS), () => getterObject([pick(OPTION_KEYS)]),
  () => Object.freeze({ a: 1 }), () => new Proxy({}, { ownKeys: () => ['language', 'language'] })];

function value(depth = 0) {
  const r = random();
  if (r < 0.35) return pick(SCALARS)();
  if (r < 0.5) return pick(PATHS)();
  if (r < 0.62) return pick(BUFFERS)();
  if (r < 0.8 || depth > 0) return pick(OBJECTS)();
  return options(depth + 1);
}

// An options object with a few known keys set to anything.
function options(depth = 1) {
  const o = random() < 0.1 ? Object.create({ language: value(depth) }) : {};
  const n = Math.floor(random() * 4);
  for (let i = 0; i < n; i++) {
    const key = pick(OPTION_KEYS);
    if (key === 'filePath') o[key] = pick([...PATHS, ...SCALARS])();
    else if (key.startsWith('on')) o[key] = pick([() => () => {}, () => thrower, () => 5, () => null])();
    else o[key] = value(depth);
  }
  return o;
}

const DOCUMENTED = new Set([
  "Class constructors cannot be invoked without 'new'", 'Expected options object', 'Model path is required',
  'Failed to initialize whisper context', 'Failed to initialize whisper vad context', 'Expected model path',
  'Expected file path', 'Expected ArrayBuffer', 'Expected job ID', 'Invalid whisper context', 'Invalid VAD context',
  'Transcription cancelled', 'Transcription failed', 'Empty audio data', 'Audio buffer size must be even for 16-bit PCM',
  'thrown by the test', 'Expected file path or ArrayBuffer', 'The model cannot detect languages',
  'Language detection cancelled', 'Language detection failed', "dtw must be a preset's name or { topMost: n }",
  'Detection cancelled',
]);
// Host errors passed through unchanged: V8's receiver check, and JavaScript's
// own from the proxies.
const HOST = [/^Illegal invocation$/, /proxy/, /^Cannot (convert|mix) (a )?(Symbol|BigInt)/];

function documented(error) {
  if (!(error instanceof Error)) return false;
  const m = error.message;
  // A value the options cannot use: its message names the option (docs/errors.md).
  if (error.code === 'ERR_INVALID_ARG_VALUE') return true;
  return DOCUMENTED.has(m) || m.startsWith('Failed to load audio file: ') || HOST.some((re) => re.test(m));
}

const summary = { seed, calls: 0, threw: {}, rejected: {}, resolved: 0, contexts: 0, uncaught: 0, undocumented: [] };
const pending = new Map();
const count = (table, key) => { table[key] = (table[key] || 0) + 1; };
// A throwing event or log callback reaches the host as an uncaught exception;
// anything else uncaught is a fault.
process.on('uncaughtException', (e) => {
  if (!(e instanceof Sentinel)) throw e;
  summary.uncaught++;
});
const label = (e) => (e instanceof Error ? e.message.slice(0, 60) : `non-error ${typeof e}`);

function describe(value) {
  if (typeof value === 'symbol' || typeof value === 'bigint') return String(value);
  if (typeof value === 'function') return 'function';
  if (value instanceof ArrayBuffer) return `ArrayBuffer(${value.byteLength})`;
  if (value && typeof value === 'object') {
    try {
      return `{${Object.entries(value).map(([k, v]) => `${k}: ${describe(v)}`).join(', ')}}`;
    } catch (e) {
      return 'hostile object';
    }
  }
  return typeof value === 'string' ? JSON.stringify(value.slice(0, 80)) : String(value);
}

function track(what, promise) {
  const entry = promise.then(
    () => { summary.resolved++; },
    (e) => {
      count(summary.rejected, label(e));
      if (!documented(e)) summary.undocumented.push(`${what} rejected: ${e && e.stack}`);
    }).finally(() => pending.delete(entry));
  pending.set(entry, what);
}

function observe(what, result) {
  if (result instanceof Promise) return track(what, result);
  if (result && typeof result === 'object' && result.promise instanceof Promise) {
    track(what, result.promise);
    if (random() < 0.3 && typeof result.stop === 'function') setTimeout(() => result.stop(...randomArgs()), random() * 50);
  }
}

function randomArgs() {
  const n = pick([0, 1, 1, 2, 2, 2, 3]);
  return Array.from({ length: n }, () => (random() < 0.3 ? options() : value()));
}

const live = { whisper: [], vad: [] };
const MODEL_OPTIONS = { whisper: () => ({ filePath: models.words, useGpu: false }), vad: () => ({ filePath: models.vad, useGpu: false, nThreads: 1 }) };
const CLASSES = { whisper: addon.WhisperContext, vad: addon.WhisperVadContext };
const STATIC = ['loadModelInfo', 'toggleNativeLog'];
const METHODS = {
  whisper: ['getModelInfo', 'transcribeFile', 'transcribe', 'transcribeData', 'abortTranscribe', 'detectLanguage',
    'release'],
  vad: ['getModelInfo', 'detectSpeechFile', 'detectSpeech', 'detectSpeechData', 'release'],
};

// ggml's threads spin, so a detection context
// with many threads makes every later detection slow on a busy machine; the
// driver gives its plain option objects one or two threads.
function fewThreads(kind, argsList) {
  const first = argsList[0];
  if (kind === 'vad' && first && Object.getPrototypeOf(first) === Object.prototype && !Object.isFrozen(first)) {
    try {
      Object.defineProperty(first, 'nThreads', { value: pick([1, 2]), enumerable: true, configurable: true });
    } catch (e) {
      // a property the object keeps: the constructor sees it as it is
    }
  }
  return argsList;
}

function construct(kind, argsList) {
  fewThreads(kind, argsList);
  const ctx = random() < 0.1 ? CLASSES[kind](...argsList) : new CLASSES[kind](...argsList);
  summary.contexts++;
  live[kind].push(ctx);
  if (live[kind].length > 3) live[kind].splice(Math.floor(random() * live[kind].length), 1);
}

function oneCall() {
  const kind = pick(['whisper', 'vad']);
  const r = random();
  let what = kind;
  try {
    if (r < 0.05) {
      what += ' constructor (valid)';
      construct(kind, [MODEL_OPTIONS[kind]()]);
    } else if (r < 0.12) {
      what += ' constructor';
      construct(kind, randomArgs());
    } else if (r < 0.17) {
      const name = pick(STATIC);
      what += `.${name}`;
      const fnArgs = name === 'toggleNativeLog' ? [pick([true, false, 1, undefined]), pick([() => {}, thrower, 5])] : randomArgs();
      observe(what, CLASSES[kind][name](...fnArgs));
      if (name === 'toggleNativeLog') CLASSES[kind].toggleNativeLog(false);
    } else if (r < 0.18) {
      what = '__registerCleanup';
      observe(what, addon.__registerCleanup(...randomArgs()));
    } else if (live[kind].length > 0) {
      const ctx = pick(live[kind]);
      const name = pick(METHODS[kind]);
      what += `.${name}`;
      const callArgs = randomArgs();
      if (random() < 0.5 && name !== 'getModelInfo' && name !== 'release') {
        callArgs[0] = name.endsWith('Data') ? pick(BUFFERS)() : name === 'abortTranscribe' ? pick([1, 2, 3, 1.5, -1, NaN]) : pick(PATHS)();
      }
      what += `(${callArgs.map(describe).join(', ')})`;
      observe(what, random() < 0.05 ? ctx[name].call({}, ...callArgs) : ctx[name](...callArgs));
    }
  } catch (e) {
    count(summary.threw, label(e));
    if (!documented(e)) summary.undocumented.push(`${what} threw: ${e && e.stack}`);
  }
  summary.calls++;
}

async function main() {
  const deadline = Date.now() + budgetMs;
  while (summary.calls < maxCalls && Date.now() < deadline) {
    for (let i = 0; i < 20; i++) oneCall();
    if (random() < 0.2) { live.whisper.splice(0, 1); global.gc(); }
    await new Promise((resolve) => setImmediate(resolve));
  }
  // Cancel what is still queued, then wait for every promise.
  for (const ctx of live.whisper) ctx.release();
  live.whisper.length = 0;
  live.vad.length = 0;
  global.gc();
  const settled = Promise.all([...pending.keys()]).then(() => true);
  const timeout = new Promise((resolve) => { const t = setTimeout(() => resolve(false), settleMs); t.unref(); });
  const allSettled = await Promise.race([settled, timeout]);
  summary.unsettled = [...pending.values()];
  console.log(JSON.stringify(summary));
  process.exitCode = summary.undocumented.length === 0 && allSettled ? 0 : 1;
  // Jobs that never settle would keep the process alive.
  process.exit();
}

main();
