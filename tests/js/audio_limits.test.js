'use strict';
// Audio files that would hang the decoder or blow up into more samples than
// any recording needs fail like any undecodable file, with "Failed to load
// audio file: <path>", in both transcription and detection; the intact forms
// decode. Each file is decoded in a child process, stopped if it hangs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addonPath, models } = require('./addon');
const { hangTimeout } = require('./time_limits');

function fmt(rate) {
  const b = Buffer.alloc(16);
  b.writeUInt16LE(1, 0);
  b.writeUInt16LE(1, 2);
  b.writeUInt32LE(rate, 4);
  b.writeUInt32LE(2 * rate, 8);
  b.writeUInt16LE(2, 12);
  b.writeUInt16LE(16, 14);
  return b;
}

function riff(rate, samples) {
  const data = Buffer.alloc(2 * samples);
  const head = Buffer.alloc(12);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8, 'latin1');
  const size = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
  return Buffer.concat([head, Buffer.from('fmt ', 'latin1'), size(16), fmt(rate), Buffer.from('data', 'latin1'),
    size(data.length), data]);
}

// Sony Wave64: GUID names, 64-bit sizes that count the 24-byte chunk header.
function wave64(fmtSize) {
  const tail = Buffer.from([0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a]);
  const guid = (name) => Buffer.concat([Buffer.from(name, 'latin1'), tail]);
  const size = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return b; };
  const data = Buffer.alloc(3200);
  const body = Buffer.concat([guid('wave'), guid('fmt '), size(fmtSize), fmt(16000), guid('data'),
    size(24 + data.length), data]);
  const riffGuid = Buffer.from([0x72, 0x69, 0x66, 0x66, 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1,
    0x00, 0x00]);
  return Buffer.concat([riffGuid, size(24 + body.length), body]);
}

const CHILD = `
const { WhisperContext, WhisperVadContext } = require(process.env.ADDON);
(async () => {
  const ctx = new WhisperContext({ filePath: process.env.MODEL, useGpu: false });
  const vad = new WhisperVadContext({ filePath: process.env.VAD, useGpu: false });
  const settle = (p) => p.then(() => 'decoded', (e) => e.message);
  const result = {
    transcription: await settle(ctx.transcribeFile(process.env.AUDIO, { language: 'en' }).promise),
    detection: await settle(vad.detectSpeechFile(process.env.AUDIO, {})),
  };
  console.log(JSON.stringify(result));
})();`;

test('audio the decoder would hang on or blow up', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'audio-limits-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cases = [
    ['Wave64 file', wave64(24 + 16), true],
    // miniaudio computed 0 - 24 and seeked forward for ever.
    ['Wave64 fmt chunk declaring 0 bytes', wave64(0), false],
    ['Wave64 fmt chunk declaring 23 bytes', wave64(23), false],
    // A tenth of a second: whisper.cpp decodes nothing that short, which keeps the test quick.
    ['WAV at 8 kHz', riff(8000, 800), true],
    // 10000 frames at 1 Hz would become 160 million samples.
    ['WAV declaring 1 Hz', riff(1, 10000), false],
    ['WAV declaring 999 Hz', riff(999, 10000), false],
  ];
  for (const [what, bytes, decodes] of cases) {
    await t.test(what, () => {
      const file = path.join(dir, `${what.replace(/\W+/g, '-')}.wav`);
      fs.writeFileSync(file, bytes);
      const r = spawnSync(process.execPath, ['-e', CHILD], {
        env: { ...process.env, ADDON: addonPath, MODEL: models.words, VAD: models.vad, AUDIO: file },
        encoding: 'utf8',
        timeout: hangTimeout(120000),
      });
      assert.equal(r.signal, null, `child killed by ${r.signal}\n${r.stderr.slice(-2000)}`);
      assert.equal(r.status, 0, r.stderr.slice(-2000));
      const expected = decodes ? 'decoded' : `Failed to load audio file: ${file}`;
      assert.deepEqual(JSON.parse(r.stdout.trim().split('\n').pop()), { transcription: expected, detection: expected });
    });
  }
});
