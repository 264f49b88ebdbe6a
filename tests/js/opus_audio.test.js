'use strict';
// Opus decoded by the module itself, in Ogg and in WebM/Matroska, as
// opusenc and ffmpeg write them (MediaRecorder's form included: ffmpeg's
// live WebM has no duration, no cues and a segment and clusters of unknown
// size): the same words as the WAV they were made from, each segment within
// 30 ms of the WAV's; damaged files fail with the audio error.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { addon, fixture, models } = require('./addon');
const { speech } = require('./speech');

const { WhisperContext, WhisperVadContext } = addon;
const source = speech.twoUtterances.file;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-opus-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// The fixtures are made with Debian's opusenc and ffmpeg; the Windows build
// (under Wine) has only the small ones of tests/fixtures/audio.
const MADE = process.platform !== 'win32';
const needsTools = { skip: !MADE && 'the fixtures are made with Linux programs' };

function made(name, command, args) {
  const file = path.join(dir, name);
  if (MADE) execFileSync(command, args(file), { stdio: ['ignore', 'ignore', 'pipe'] });
  return file;
}

const ffmpeg = (...options) => (file) => ['-loglevel', 'error', '-y', '-i', source, ...options, file];
const files = {
  ogg: made('speech.opus', 'opusenc', (file) => ['--quiet', '--bitrate', '64', source, file]),
  oggStereo: made('stereo.ogg', 'ffmpeg', ffmpeg('-ac', '2', '-ar', '48000', '-c:a', 'libopus', '-b:a', '96k', '-f', 'ogg')),
  webm: made('speech.webm', 'ffmpeg', ffmpeg('-c:a', 'libopus', '-b:a', '64k')),
  live: made('live.webm', 'ffmpeg', ffmpeg('-c:a', 'libopus', '-b:a', '64k', '-f', 'webm', '-live', '1', '-cluster_time_limit', '500')),
  mka: made('speech.mka', 'ffmpeg', ffmpeg('-c:a', 'libopus', '-b:a', '64k', '-f', 'matroska')),
};

// An EBML element's header at `at`: { id, size, body } (size null when unknown).
function elementHeader(bytes, at) {
  let idLength = 1;
  while (!(bytes[at] & (0x80 >> (idLength - 1)))) idLength++;
  const first = bytes[at + idLength];
  let sizeLength = 1;
  while (!(first & (0x80 >> (sizeLength - 1)))) sizeLength++;
  let size = first & (0xff >> sizeLength);
  let allOnes = size === (0xff >> sizeLength);
  for (let i = 1; i < sizeLength; i++) {
    const byte = bytes[at + idLength + i];
    allOnes = allOnes && byte === 0xff;
    size = size * 256 + byte;
  }
  return { id: bytes.readUIntBE(at, idLength), size: allOnes ? null : size, body: at + idLength + sizeLength };
}

const SEGMENT = 0x18538067;
const CLUSTER = 0x1f43b675;
const UNKNOWN_SIZE = Buffer.from([0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]);

// MediaRecorder's clusters: ffmpeg's live WebM with every cluster's size
// made unknown, as a recorder that cannot seek back writes them.
function withUnknownClusters(file, name) {
  const bytes = fs.readFileSync(file);
  const parts = [];
  let at = 0;
  for (;;) {
    const header = elementHeader(bytes, at);
    if (header.id === SEGMENT) {
      parts.push(bytes.subarray(at, header.body));
      at = header.body;
      break;
    }
    parts.push(bytes.subarray(at, header.body + header.size));
    at = header.body + header.size;
  }
  while (at < bytes.length) {
    const header = elementHeader(bytes, at);
    const end = header.body + header.size;
    parts.push(header.id === CLUSTER ? Buffer.concat([bytes.subarray(at, at + 4), UNKNOWN_SIZE]) : bytes.subarray(at, header.body));
    parts.push(bytes.subarray(header.body, end));
    at = end;
  }
  const target = path.join(dir, name);
  fs.writeFileSync(target, Buffer.concat(parts));
  return target;
}
files.recorder = MADE ? withUnknownClusters(files.live, 'recorder.webm') : path.join(dir, 'recorder.webm');

// Each file is transcribed by a context of its own: the words of one
// transcription are the next one's prompt.
async function transcribe(file) {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  try {
    return await ctx.transcribeFile(file, { maxThreads: 1 }).promise;
  } finally {
    await ctx.release();
  }
}

function assertSameSegments(actual, expected, what) {
  assert.equal(actual.result, expected.result, what);
  assert.equal(actual.segments.length, expected.segments.length, what);
  actual.segments.forEach((segment, i) => {
    const want = expected.segments[i];
    assert.equal(segment.text, want.text, what);
    assert.ok(Math.abs(segment.t0 - want.t0) <= 30 && Math.abs(segment.t1 - want.t1) <= 30,
      `${what}: segment ${i} at ${segment.t0}-${segment.t1} ms, the WAV's at ${want.t0}-${want.t1} ms`);
  });
}

// EBML sizes whose value bits are all set: "unknown".
function unknownSizeIds(bytes) {
  const found = new Set();
  for (const [name, id] of [['segment', [0x18, 0x53, 0x80, 0x67]], ['cluster', [0x1f, 0x43, 0xb6, 0x75]]]) {
    for (let at = bytes.indexOf(Buffer.from(id)); at >= 0; at = bytes.indexOf(Buffer.from(id), at + 1)) {
      if (bytes[at + 4] === 0x01 && bytes.subarray(at + 5, at + 12).every((b) => b === 0xff)) found.add(name);
    }
  }
  return found;
}

test('the recorder-style WebM fixture has the form MediaRecorder writes', needsTools, () => {
  const live = fs.readFileSync(files.recorder);
  assert.deepEqual([...unknownSizeIds(live)].sort(), ['cluster', 'segment']);
  assert.equal(live.indexOf(Buffer.from([0x1c, 0x53, 0xbb, 0x6b])), -1, 'no cues');
  assert.equal(live.indexOf(Buffer.from([0x44, 0x89])), -1, 'no duration');
});

test('Ogg Opus, WebM and Matroska transcribe as the WAV they were made from', needsTools, async () => {
  const expected = await transcribe(source);
  assert.equal(expected.result, speech.twoUtterances.text);
  for (const [what, file] of Object.entries(files)) assertSameSegments(await transcribe(file), expected, what);
});

test('speech detection and speech-only transcription read Opus too', needsTools, async () => {
  const vad = new WhisperVadContext({ filePath: models.vad, useGpu: false, nThreads: 1 });
  const expected = await vad.detectSpeechFile(source);
  assert.ok(expected.length >= 2);
  for (const file of [files.ogg, files.recorder]) {
    const ranges = await vad.detectSpeechFile(file);
    assert.equal(ranges.length, expected.length, file);
    // Ranges are in hundredths of a second; the detector's threshold meets
    // lossy audio a little apart.
    ranges.forEach((r, i) => assert.ok(Math.abs(r.t0 - expected[i].t0) <= 5 && Math.abs(r.t1 - expected[i].t1) <= 5,
      `${file}: ${JSON.stringify(ranges)} against ${JSON.stringify(expected)}`));
  }
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  const { result } = await ctx.transcribeFile(files.webm, { maxThreads: 1, vad: { modelPath: models.vad } }).promise;
  assert.equal(result.trim().split(/\s+/).join(' '), speech.twoUtterances.text.trim());
  await ctx.release();
  await vad.release();
});

test('Opus from standard input', needsTools, () => {
  const script = `
    const { WhisperContext } = require(${JSON.stringify(require.resolve('./addon'))}).addon;
    new WhisperContext({ filePath: ${JSON.stringify(models.words)}, useGpu: false })
      .transcribeFile('-', { maxThreads: 1 }).promise.then((r) => console.log(r.result));
  `;
  for (const file of [files.ogg, files.recorder]) {
    const out = execFileSync(process.execPath, ['-e', script], { input: fs.readFileSync(file), encoding: 'utf8', stdio: ['pipe', 'pipe', 'ignore'] });
    assert.equal(out, `${speech.twoUtterances.text}\n`, file);
  }
});

function changed(name, file, edit) {
  if (!MADE) return path.join(dir, name);
  const bytes = Buffer.from(fs.readFileSync(file));
  const target = path.join(dir, name);
  fs.writeFileSync(target, edit(bytes) || bytes);
  return target;
}

// The element after the segment's SeekHead whose ID is `id`.
function elementAt(bytes, id) {
  const pattern = Buffer.from(id);
  let at = bytes.indexOf(pattern);
  // The SeekHead names the top-level elements by their IDs first.
  if (bytes[at - 1] === 0x84 && bytes[at - 2] === 0xab) at = bytes.indexOf(pattern, at + 1);
  return at;
}

// The committed second of speech, on every platform the module is built for.
test('the Opus fixtures transcribe as the WAV they were made from', async () => {
  const expected = await transcribe(fixture('audio/speech_16k_s16.wav'));
  for (const name of ['audio/speech.opus', 'audio/speech.webm']) {
    assert.equal((await transcribe(fixture(name))).result, expected.result, name);
  }
});

const TRACKS = [0x16, 0x54, 0xae, 0x6b];
const damaged = [
  ['Ogg Opus cut inside its header', changed('cut.opus', files.ogg, (b) => b.subarray(0, 40)), /: its Ogg Opus header is malformed$/],
  ['Ogg Opus of 0 channels', changed('zero.opus', files.ogg, (b) => { b[b.indexOf('OpusHead') + 9] = 0; }), /: its Ogg Opus header is malformed$/],
  ['Ogg Opus of version 15', changed('version.opus', files.ogg, (b) => { b[b.indexOf('OpusHead') + 8] = 0xf0; }), /: its Ogg Opus (header is malformed|version is not supported)$/],
  ['WebM cut inside its track list', changed('cut.webm', files.recorder, (b) => b.subarray(0, elementAt(b, TRACKS) + 20)), /: its WebM\/Matroska track list is malformed$/],
  ['WebM without a track list', changed('no-tracks.webm', files.recorder, (b) => b.subarray(0, elementAt(b, TRACKS))), /: its WebM\/Matroska stream has no track list before its audio$/],
  ['WebM track list of unknown size', changed('unknown.webm', files.recorder, (b) => { const at = elementAt(b, TRACKS); b[at + 4] = 0x01; b.fill(0xff, at + 5, at + 12); }), /: its WebM\/Matroska stream is damaged \(an element of unknown size\)$/],
  ['WebM track list claiming 2^48 bytes', changed('huge.webm', files.recorder, (b) => { const at = elementAt(b, TRACKS); b[at + 4] = 0x01; b.fill(0, at + 5, at + 12); b[at + 6] = 1; }), /: its WebM\/Matroska track list is malformed$/],
  ['WebM with 7 channels in a stereo mapping', changed('channels.webm', files.recorder, (b) => { b[b.indexOf('OpusHead') + 9] = 7; }), /: its Opus header declares 7 channels for a mono or stereo mapping$/],
  ['WebM whose Opus header is cut', changed('head.webm', files.recorder, (b) => { b.write('OpusHeap', b.indexOf('OpusHead')); }), /: its Opus track has no valid Opus header$/],
  ['WebM block claiming 1 GB', changed('block.webm', files.recorder, (b) => {
    const cluster = b.indexOf(Buffer.from([0x1f, 0x43, 0xb6, 0x75]));
    const timecode = elementHeader(b, cluster + 12);
    const block = timecode.body + timecode.size;
    assert.equal(b[block], 0xa3);
    Buffer.from([0x01, 0, 0, 0, 0x40, 0, 0, 0]).copy(b, block + 1);
  }), /: holds no audio frames$/],
  ['Ogg Opus whose audio pages are noise', changed('noise.opus', files.ogg, (b) => {
    const audio = b.indexOf('OggS', b.indexOf('OpusTags'));
    for (let i = audio; i < b.length; i += 3) b[i] ^= 0xa5;
  }), /: (holds no audio frames|its Ogg Opus stream is damaged)$/],
];

test('damaged Opus files fail with the audio error', needsTools, async () => {
  const ctx = new WhisperContext({ filePath: models.words, useGpu: false });
  const vad = new WhisperVadContext({ filePath: models.vad, useGpu: false, nThreads: 1 });
  for (const [what, file, cause] of damaged) {
    for (const job of [() => ctx.transcribeFile(file).promise, () => vad.detectSpeechFile(file)]) {
      await assert.rejects(job(), (e) => {
        assert.equal(e.message, `Failed to load audio file: ${file}`, what);
        assert.equal(e.code, 'ERR_WHISPER_AUDIO', what);
        assert.match(e.cause.message, cause, what);
        assert.ok(e.cause.message.startsWith(`${file}: `), what);
        return true;
      });
    }
  }
  await ctx.release();
  await vad.release();
});

test('Opus cut in the middle yields the audio before the cut', needsTools, async () => {
  for (const file of [files.ogg, files.live]) {
    const half = changed(`half-${path.basename(file)}`, file, (b) => b.subarray(0, Math.floor(b.length * 0.5)));
    const { result } = await transcribe(half);
    assert.equal(result, ' one two three', file);
  }
});
