'use strict';
// Audio read from standard input (the path "-") decodes exactly as the same
// bytes in a file, including bytes that a Windows text-mode stream would
// change (0x1A ends it, CR LF becomes LF). A child started by Node.js gets a
// binary standard input anyway; tests/windows covers one started in text mode.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addonPath, models } = require('./addon');
const { speech, readPcm16, wavOf } = require('./speech');
const { hangTimeout } = require('./time_limits');

// 16-bit mono WAV: a few quiet samples whose bytes hold 0x1A and CR LF, then the speech.
function wavWithTextModeBytes() {
  const leading = Buffer.from([0x1a, 0x00, 0x00, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x1a, 0x00, 0x00, 0x00]);
  const data = Buffer.concat([leading, readPcm16(speech.oneTwoThree.file)]);
  return wavOf(data);
}

const script = `
  const { WhisperContext, WhisperVadContext } = require(${JSON.stringify(addonPath)});
  const source = process.argv[1];
  (async () => {
    const ctx = new WhisperContext({ filePath: ${JSON.stringify(models.words)}, useGpu: false });
    const vad = new WhisperVadContext({ filePath: ${JSON.stringify(models.vad)}, useGpu: false, nThreads: 1 });
    const job = process.argv[2] === 'transcribe'
      ? ctx.transcribeFile(source, { maxThreads: 1 }).promise.then((r) => r.result)
      : vad.detectSpeechFile(source);
    console.log(JSON.stringify(await job.catch((e) => e.message)));
  })();
`;

function run(source, kind, input) {
  const r = spawnSync(process.execPath, ['-e', script, source, kind], { input, encoding: 'utf8', timeout: hangTimeout(60000) });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('standard input decodes exactly like the same bytes in a file', () => {
  const wav = wavWithTextModeBytes();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-stdin-'));
  const file = path.join(folder, 'speech.wav');
  fs.writeFileSync(file, wav);
  try {
    assert.equal(run(file, 'transcribe'), speech.oneTwoThree.text);
    for (const kind of ['transcribe', 'detect']) assert.deepEqual(run('-', kind, wav), run(file, kind), kind);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('empty standard input fails like a file that cannot be decoded', () => {
  for (const kind of ['transcribe', 'detect']) {
    assert.equal(run('-', kind, Buffer.alloc(0)), 'Failed to load audio file: -', kind);
  }
});
