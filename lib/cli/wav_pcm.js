'use strict';
// The samples of a WAV file of 16-bit PCM, mono, 16 kHz: what `listen
// --input` plays. Other files are refused with the conversion that makes one.
const fs = require('fs');

function readWavPcm(file) {
  const bytes = fs.readFileSync(file);
  const refuse = (why) => new Error(`${file}: ${why}; convert it with: ffmpeg -i <file> -ar 16000 -ac 1 -c:a pcm_s16le out.wav`);
  if (bytes.length < 12 || bytes.toString('latin1', 0, 4) !== 'RIFF' || bytes.toString('latin1', 8, 12) !== 'WAVE') {
    throw refuse('not a WAV file');
  }
  let format = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === 'fmt ' && size >= 16 && body + 16 <= bytes.length) {
      format = { tag: bytes.readUInt16LE(body), channels: bytes.readUInt16LE(body + 2),
        rate: bytes.readUInt32LE(body + 4), bits: bytes.readUInt16LE(body + 14) };
    } else if (id === 'data') {
      if (!format) throw refuse('no format chunk before the data');
      if (format.tag !== 1 || format.channels !== 1 || format.rate !== 16000 || format.bits !== 16) {
        throw refuse(`${format.channels} channel(s), ${format.rate} Hz, ${format.bits}-bit, not 16 kHz mono 16-bit PCM`);
      }
      const end = Math.min(bytes.length, body + size) & ~1;
      const samples = new Int16Array((end - body) / 2);
      for (let i = 0; i < samples.length; i += 1) samples[i] = bytes.readInt16LE(body + 2 * i);
      return samples;
    }
    at = body + size + (size % 2);
  }
  throw refuse('no data chunk');
}

module.exports = { readWavPcm };
