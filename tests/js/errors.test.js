'use strict';
// Every error the module creates: its class, its exact message, its code and
// its cause (an Error naming the path and the reason, or none), for each way
// a call can fail; and the reason's log line on standard error and on the
// log callback.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runChild } = require('./child');
const { addon, addonPath, models, audio, fixture } = require('./addon');
const { speech, wavOf } = require('./speech');

const { WhisperContext, WhisperVadContext } = addon;
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const exactly = (text) => new RegExp(`^${escape(text)}$`);

// Files that fail in every way a test can produce; removed at the end.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-errors-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
const write = (name, bytes) => {
  const p = path.join(dir, name);
  fs.writeFileSync(p, bytes);
  return p;
};
const words = fs.readFileSync(models.words);
// Offset of the first tensor header: after the hyper-parameters, the mel
// filters and the vocabulary.
function firstTensorOffset(model) {
  let offset = 4 + 11 * 4;
  offset += 8 + model.readInt32LE(offset) * model.readInt32LE(offset + 4) * 4;
  const tokens = model.readInt32LE(offset);
  offset += 4;
  for (let i = 0; i < tokens; i++) offset += 4 + model.readUInt32LE(offset);
  return offset;
}
const fiveDims = Buffer.from(words);
fiveDims.writeInt32LE(5, firstTensorOffset(words));
const half = words.length >> 1;
// The speech fixture with its Vorbis comment count raised to 2^31 - 1.
function oggWithHugeCommentCount() {
  const ogg = fs.readFileSync(fixture('audio/speech.ogg'));
  const vendor = ogg.indexOf('\x03vorbis', 0, 'latin1') + 7;
  ogg.writeUInt32LE(0x7fffffff, vendor + 4 + ogg.readUInt32LE(vendor));
  return ogg;
}
const files = {
  missing: path.join(dir, 'no-such-file.bin'),
  empty: write('empty.bin', Buffer.alloc(0)),
  text: write('notes.txt', 'not a model\n'),
  lessLastByte: write('less-last-byte.bin', words.subarray(0, words.length - 1)),
  cutHalf: write('cut-half.bin', words.subarray(0, half)),
  cutHeader: write('cut-header.bin', words.subarray(0, 1000)),
  fiveDims: write('five-dims.bin', fiveDims),
  noFrames: write('no-frames.wav', wavOf(Buffer.alloc(0))),
  hugeComments: write('huge-comments.ogg', oggWithHugeCommentCount()),
};

const whisperModel = (filePath) => () => new WhisperContext({ filePath, useGpu: false });
const vadModel = (filePath) => () => new WhisperVadContext({ filePath, nThreads: 1 });
const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
const vad = new WhisperVadContext({ filePath: models.vad, nThreads: 1 });
const released = new WhisperContext({ filePath: models.words, useGpu: false });
released.release();
const releasedVad = new WhisperVadContext({ filePath: models.vad, nThreads: 1 });
releasedVad.release();
const pcm = new ArrayBuffer(3200);

const ARG = 'ERR_INVALID_ARG_TYPE';
const MODEL = 'ERR_WHISPER_MODEL';
const VAD_MODEL = 'ERR_WHISPER_VAD_MODEL';
const AUDIO = 'ERR_WHISPER_AUDIO';
const audioMessage = (p) => `Failed to load audio file: ${p}`;

// [what, call, class, message, code, cause (a pattern, or null for none)].
// A call that returns a promise or a job handle fails by rejecting.
const SYNC = [
  ['WhisperContext without options', () => new WhisperContext(), TypeError, 'Expected options object', ARG, null],
  ['WhisperContext with a string', () => new WhisperContext('model.bin'), TypeError, 'Expected options object', ARG, null],
  ['WhisperContext without filePath', () => new WhisperContext({}), TypeError, 'Model path is required', ARG, null],
  ['WhisperVadContext with null', () => new WhisperVadContext(null), TypeError, 'Expected options object', ARG, null],
  ['WhisperVadContext with a number path', () => new WhisperVadContext({ filePath: 5 }), TypeError, 'Model path is required', ARG, null],
  ['WhisperContext.loadModelInfo()', () => WhisperContext.loadModelInfo(), TypeError, 'Expected model path', ARG, null],
  ['WhisperVadContext.loadModelInfo()', () => WhisperVadContext.loadModelInfo(), TypeError, 'Expected model path', ARG, null],
  ['transcribeFile()', () => ctx.transcribeFile(), TypeError, 'Expected file path', ARG, null],
  ['transcribe()', () => ctx.transcribe(), TypeError, 'Expected file path', ARG, null],
  ['transcribeData(Int16Array)', () => ctx.transcribeData(new Int16Array(4)), TypeError, 'Expected ArrayBuffer', ARG, null],
  ['abortTranscribe("1")', () => ctx.abortTranscribe('1'), TypeError, 'Expected job ID', ARG, null],
  ['detectSpeechFile()', () => vad.detectSpeechFile(), TypeError, 'Expected file path', ARG, null],
  ['detectSpeechData(Buffer)', () => vad.detectSpeechData(Buffer.alloc(4)), TypeError, 'Expected ArrayBuffer', ARG, null],
  ['transcribeFile after release()', () => released.transcribeFile(audio.jfk), Error, 'Invalid whisper context', 'ERR_WHISPER_RELEASED', null],
  ['transcribeData after release()', () => released.transcribeData(pcm), Error, 'Invalid whisper context', 'ERR_WHISPER_RELEASED', null],
  // Models the constructors refuse.
  ['missing model', whisperModel(files.missing), Error, 'Failed to initialize whisper context', MODEL,
    exactly(`${files.missing}: no such file`)],
  ['directory as model', whisperModel(dir), Error, 'Failed to initialize whisper context', MODEL, exactly(`${dir}: is a directory`)],
  ['empty model file', whisperModel(files.empty), Error, 'Failed to initialize whisper context', MODEL, exactly(`${files.empty}: is empty`)],
  ['text file as model', whisperModel(files.text), Error, 'Failed to initialize whisper context', MODEL,
    exactly(`${files.text}: is not a ggml model file (it begins with 6e 6f 74 20)`)],
  ['WAV file as model', whisperModel(audio.jfk), Error, 'Failed to initialize whisper context', MODEL,
    exactly(`${audio.jfk}: is not a ggml model file (it begins with 52 49 46 46)`)],
  ['VAD model as Whisper model', whisperModel(models.vad), Error, 'Failed to initialize whisper context', MODEL,
    exactly(`${models.vad}: is a VAD model, not a Whisper model`)],
  ['model less its last byte', whisperModel(files.lessLastByte), Error, 'Failed to initialize whisper context', MODEL,
    exactly(`${files.lessLastByte}: is truncated: the tensor directory announces ${words.length} bytes, the file has ${words.length - 1}`)],
  ['model cut in half', whisperModel(files.cutHalf), Error, 'Failed to initialize whisper context', MODEL,
    new RegExp(`^${escape(files.cutHalf)}: is truncated: the tensor directory announces \\d+ bytes, the file has ${half}$`)],
  ['model cut inside its header', whisperModel(files.cutHeader), Error, 'Failed to initialize whisper context', MODEL,
    exactly(`${files.cutHeader}: is truncated inside its mel filter bank`)],
  ['model without tensors', whisperModel(models.tensorless), Error, 'Failed to initialize whisper context', MODEL,
    exactly(`${models.tensorless}: is truncated: 167 of its 167 tensors are missing (among them "decoder.blocks.0.attn.key.weight")`)],
  ['tensor header with 5 dimensions', whisperModel(files.fiveDims), Error, 'Failed to initialize whisper context', MODEL,
    new RegExp(`^${escape(files.fiveDims)}: has a malformed tensor header at byte \\d+$`)],
  ['missing VAD model', vadModel(files.missing), Error, 'Failed to initialize whisper vad context', VAD_MODEL,
    exactly(`${files.missing}: no such file`)],
  ['directory as VAD model', vadModel(dir), Error, 'Failed to initialize whisper vad context', VAD_MODEL,
    exactly(`${dir}: is a directory`)],
  ['Whisper model as VAD model', vadModel(models.words), Error, 'Failed to initialize whisper vad context', VAD_MODEL,
    exactly(`${models.words}: is a Whisper model, not a VAD model`)],
  ['VAD model cut in half', vadModel(write('vad-half.bin', fs.readFileSync(models.vad).subarray(0, 400000))), Error,
    'Failed to initialize whisper vad context', VAD_MODEL, /: is truncated: the tensor directory announces \d+ bytes, the file has 400000$/],
];

const AUDIO_FILES = [
  ['missing file', files.missing, exactly(`${files.missing}: no such file`)],
  ['directory', dir, exactly(`${dir}: is a directory`)],
  ['empty file', files.empty, exactly(`${files.empty}: is empty`)],
  ['text file', files.text, exactly(`${files.text}: is not a supported audio format (first bytes 6e 6f 74 20 61 20 6d 6f)`)],
  ['empty path', '', exactly('the empty path: no such file')],
  ['WAV without frames', files.noFrames, exactly(`${files.noFrames}: holds no audio frames`)],
  ['Ogg Vorbis comment count past its header', files.hugeComments,
    exactly(`${files.hugeComments}: its Ogg Vorbis comment header claims more than it holds`)],
];

const ASYNC = [
  ...AUDIO_FILES.flatMap(([what, file, cause]) => [
    [`transcribeFile: ${what}`, () => ctx.transcribeFile(file), Error, audioMessage(file), AUDIO, cause],
    [`detectSpeechFile: ${what}`, () => vad.detectSpeechFile(file), Error, audioMessage(file), AUDIO, cause],
  ]),
  ['transcribeFile(123)', () => ctx.transcribeFile(123), Error, audioMessage(''), AUDIO, exactly('the empty path: no such file')],
  ['detectSpeechFile after release(): the file is read first', () => releasedVad.detectSpeechFile(files.missing), Error,
    audioMessage(files.missing), AUDIO, exactly(`${files.missing}: no such file`)],
  ['transcribeData of an odd length', () => ctx.transcribeData(new ArrayBuffer(3)), Error,
    'Audio buffer size must be even for 16-bit PCM', 'ERR_WHISPER_AUDIO_BUFFER', null],
  ['detectSpeechData of an odd length', () => vad.detectSpeechData(new ArrayBuffer(3)), Error,
    'Audio buffer size must be even for 16-bit PCM', 'ERR_WHISPER_AUDIO_BUFFER', null],
  ['bestOf above what the library takes', () => ctx.transcribeFile(speech.oneTwoThree.file, { bestOf: 9, maxThreads: 1 }),
    Error, 'Transcription failed', 'ERR_WHISPER_TRANSCRIPTION', exactly('whisper_full returned -4')],
  ['speech-only transcription with a missing VAD model',
    () => ctx.transcribeFile(speech.oneTwoThree.file, { maxThreads: 1, vad: { modelPath: files.missing } }), Error,
    `Failed to load VAD model: ${files.missing}`, VAD_MODEL, exactly(`${files.missing}: no such file`)],
  ['WhisperContext.create of a VAD model', () => WhisperContext.create({ filePath: models.vad, useGpu: false }), Error,
    'Failed to initialize whisper context', MODEL, exactly(`${models.vad}: is a VAD model, not a Whisper model`)],
  ['WhisperVadContext.create of a missing model', () => WhisperVadContext.create({ filePath: files.missing }), Error,
    'Failed to initialize whisper vad context', VAD_MODEL, exactly(`${files.missing}: no such file`)],
  ['detectSpeechData of no bytes', () => vad.detectSpeechData(new ArrayBuffer(0)), Error, 'Empty audio data', 'ERR_WHISPER_EMPTY_AUDIO', null],
  ['detectSpeechData after release()', () => releasedVad.detectSpeechData(pcm), Error, 'Invalid VAD context', 'ERR_WHISPER_RELEASED', null],
  ['an option getter releases the context', () => {
    const own = new WhisperContext({ filePath: models.words, useGpu: false });
    return own.transcribeData(pcm, { get language() { own.release(); return 'en'; } });
  }, Error, 'Invalid whisper context', 'ERR_WHISPER_RELEASED', null],
  ['a job stopped at once', () => {
    const job = ctx.transcribeFile(speech.oneTwoThree.file);
    job.stop();
    return job;
  }, Error, 'Transcription cancelled', 'ERR_WHISPER_CANCELLED', null],
  ['a job of a context released at once', () => {
    const own = new WhisperContext({ filePath: models.words, useGpu: false });
    const job = own.transcribeFile(speech.oneTwoThree.file);
    own.release();
    return job;
  }, Error, 'Transcription cancelled', 'ERR_WHISPER_CANCELLED', null],
];

function checkError(error, [what, , type, message, code, cause]) {
  assert.ok(error instanceof type, `${what}: ${error && error.stack}`);
  assert.equal(error.constructor, type, what);
  assert.equal(error.message, message, what);
  assert.equal(error.code, code, what);
  if (cause === null) {
    assert.equal(Object.hasOwn(error, 'cause'), false, `${what}: cause ${error.cause}`);
    return;
  }
  // As new Error(message, { cause }) sets it: own, non-enumerable.
  const descriptor = Object.getOwnPropertyDescriptor(error, 'cause');
  assert.ok(descriptor, `${what}: no cause`);
  assert.equal(descriptor.enumerable, false, what);
  assert.ok(error.cause instanceof Error, what);
  assert.match(error.cause.message, cause, what);
}

test('synchronous errors: class, message, code and cause', () => {
  for (const row of SYNC) {
    let thrown;
    try {
      row[1]();
    } catch (e) {
      thrown = e;
    }
    assert.ok(thrown, `${row[0]}: did not throw`);
    checkError(thrown, row);
  }
});

test('rejections: class, message, code and cause', async () => {
  const outcomes = await Promise.all(ASYNC.map(async (row) => {
    const returned = row[1]();
    const promise = returned instanceof Promise ? returned : returned.promise;
    return promise.then((value) => ({ value }), (error) => ({ error }));
  }));
  ASYNC.forEach((row, i) => {
    assert.ok('error' in outcomes[i], `${row[0]}: resolved with ${JSON.stringify(outcomes[i].value)}`);
    checkError(outcomes[i].error, row);
  });
});

test('a throwing option getter: ERR_WHISPER_REQUEST with the thrown error as cause', async () => {
  const thrown = new RangeError('thrown by a getter');
  const getter = { get language() { throw thrown; } };
  for (const [what, returned] of [
    ['transcribeFile', () => ctx.transcribeFile(audio.jfk, getter).promise],
    ['detectSpeechData', () => vad.detectSpeechData(pcm, { get threshold() { throw thrown; } })],
  ]) {
    const error = await returned().then(() => null, (e) => e);
    assert.ok(error instanceof Error, what);
    assert.equal(error.message, 'thrown by a getter', what);
    assert.equal(error.code, 'ERR_WHISPER_REQUEST', what);
    assert.equal(error.cause, thrown, what);
  }
});

// Runs a script in a child process with the forwarder on; it prints the
// error-level lines the callback received.
function runNode(body, { input = '', uid } = {}) {
  const script = `
    const { WhisperContext, WhisperVadContext } = require(${JSON.stringify(addonPath)});
    const lines = [];
    WhisperContext.toggleNativeLog(true, (level, text) => { if (level === 'error') lines.push(text); });
    const causes = [];
    const record = (e) => causes.push([e.code, e.cause && e.cause.message]);
    (async () => {
      ${body}
      setImmediate(() => {
        WhisperContext.toggleNativeLog(false);
        process.stdout.write(JSON.stringify({ causes, lines }));
      });
    })();
  `;
  return runChild(process.execPath, ['-e', script], { uid, input }).then(({ status, stdout, stderr }) => {
    assert.equal(status, 0, stderr);
    return { ...JSON.parse(stdout), stderr };
  });
}

test('each reason is one log line: on standard error and on the log callback', async () => {
  const r = await runNode(`
    try { new WhisperContext({ filePath: ${JSON.stringify(files.missing)} }); } catch (e) { record(e); }
    try { new WhisperVadContext({ filePath: ${JSON.stringify(models.words)} }); } catch (e) { record(e); }
    await new WhisperVadContext({ filePath: ${JSON.stringify(models.vad)}, nThreads: 1 })
      .detectSpeechFile(${JSON.stringify(files.text)}).catch(record);
    await new WhisperContext({ filePath: ${JSON.stringify(models.words)}, useGpu: false })
      .transcribeFile('-').promise.catch(record);
  `);
  assert.deepEqual(r.causes, [
    [MODEL, `${files.missing}: no such file`],
    [VAD_MODEL, `${models.words}: is a Whisper model, not a VAD model`],
    [AUDIO, `${files.text}: is not a supported audio format (first bytes 6e 6f 74 20 61 20 6d 6f)`],
    [AUDIO, 'standard input: is empty'],
  ]);
  const sentences = r.causes.map(([, sentence]) => `${sentence}\n`);
  // The decoder's own error lines reach the callback too, each before its reason.
  assert.deepEqual(r.lines, [
    sentences[0],
    sentences[1],
    'error: failed to read audio data as wav (Unknown error)\n',
    sentences[2],
    'Error: failed to open audio data from stdin (Invalid argument)\n',
    sentences[3],
  ]);
  const stderrLines = r.stderr.split(/(?<=\n)/);
  for (const line of sentences) assert.equal(stderrLines.filter((l) => l === line).length, 1, line);
  // The decoder's own line comes first, as it always has.
  const audioAt = stderrLines.indexOf(sentences[2]);
  assert.match(stderrLines[audioAt - 1], /^error: failed to read audio data as wav \(/);
});

// Root reads every file, so the refusals are observed in a child running as nobody.
test('files without read permission', { skip: typeof process.getuid !== 'function' && 'no POSIX users' }, async (t) => {
  const locked = path.join(dir, 'locked');
  fs.mkdirSync(locked, { mode: 0o711 });
  fs.chmodSync(dir, 0o711);
  const model = path.join(locked, 'model.bin');
  const wav = path.join(locked, 'speech.wav');
  fs.copyFileSync(models.vad, model);
  fs.copyFileSync(fixture('audio/speech_16k_s16.wav'), wav);
  fs.chmodSync(model, 0);
  fs.chmodSync(wav, 0);
  const uid = process.getuid() === 0 ? 65534 : undefined;
  try {
    fs.accessSync(addonPath, fs.constants.R_OK);
  } catch {
    return t.skip(`${addonPath} is not readable`);
  }
  const r = await runNode(`
    try { new WhisperVadContext({ filePath: ${JSON.stringify(model)} }); } catch (e) { record(e); }
    try { new WhisperContext({ filePath: ${JSON.stringify(model)} }); } catch (e) { record(e); }
    await new WhisperVadContext({ filePath: ${JSON.stringify(models.vad)}, nThreads: 1 })
      .detectSpeechFile(${JSON.stringify(wav)}).catch(record);
  `, { uid });
  assert.deepEqual(r.causes, [
    [VAD_MODEL, `${model}: permission denied`],
    [MODEL, `${model}: permission denied`],
    [AUDIO, `${wav}: permission denied`],
  ]);
});
