'use strict';
// Spoken-word fixtures as 16 kHz mono 16-bit PCM, and longer recordings
// assembled from them.
const fs = require('fs');
const { fixture } = require('./addon');

const SAMPLE_RATE = 16000;

const speech = {
  oneTwoThree: { file: fixture('speech/one_two_three.wav'), text: ' one two three' },
  helloWorld: { file: fixture('speech/hello_world.wav'), text: ' hello world' },
  redGreenBlue: { file: fixture('speech/red_green_blue.wav'), text: ' red green blue' },
  stopGoLeftRight: { file: fixture('speech/stop_go_left_right.wav'), text: ' stop go left right' },
  // " one two three" from 0 s, 2 s of silence, " hello world" from about 3.15 s.
  twoUtterances: { file: fixture('speech/two_utterances.wav'), text: ' one two three hello world' },
};

// The bytes of the "data" chunk of a 16-bit mono WAV file.
function readPcm16(file) {
  const wav = fs.readFileSync(file);
  if (wav.toString('latin1', 0, 4) !== 'RIFF' || wav.toString('latin1', 8, 12) !== 'WAVE') {
    throw new Error(`${file} is not a WAV file`);
  }
  for (let at = 12; at + 8 <= wav.length;) {
    const id = wav.toString('latin1', at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === 'data') return wav.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file} has no data chunk`);
}

function silence(seconds) {
  return Buffer.alloc(2 * Math.round(seconds * SAMPLE_RATE));
}

function toArrayBuffer(...parts) {
  const joined = Buffer.concat(parts);
  return joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.length);
}

// About 62 s: " one two three" at 0 s, " hello world" at 30.3 s and " red green
// blue" at 60.6 s, with silence between. Each 30 s window holds one utterance, so
// a decode reports several progress values and segment events, quickly. The
// model hears only the first utterance reliably; the later ones test mechanics.
function windowedSpeech() {
  const utterances = [speech.oneTwoThree, speech.helloWorld, speech.redGreenBlue].map((s) => readPcm16(s.file));
  const parts = [];
  utterances.forEach((pcm, i) => {
    if (i > 0) parts.push(silence(30.3 - utterances[i - 1].length / (2 * SAMPLE_RATE)));
    parts.push(pcm);
  });
  parts.push(silence(1));
  return toArrayBuffer(...parts);
}

// At least `seconds` of speech as 16-bit PCM: the spoken-word fixtures in
// turn, each followed by a second of silence.
function longSpeechPcm(seconds) {
  const utterances = Object.values(speech).map((s) => readPcm16(s.file));
  const parts = [];
  let bytes = 0;
  for (let i = 0; bytes < seconds * 2 * SAMPLE_RATE; i++) {
    const pcm = utterances[i % utterances.length];
    parts.push(pcm, silence(1));
    bytes += pcm.length + 2 * SAMPLE_RATE;
  }
  return Buffer.concat(parts);
}

// A 16 kHz mono 16-bit WAV file of the PCM.
function wavOf(pcm) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + pcm.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(SAMPLE_RATE, 24);
  header.writeUInt32LE(2 * SAMPLE_RATE, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([header, pcm]);
}

module.exports = { SAMPLE_RATE, speech, readPcm16, silence, toArrayBuffer, windowedSpeech, longSpeechPcm, wavOf };
