'use strict';
// The benchmarks' base.en-size model (random weights, base.en's shape) and
// speech files, made from the shared test model and jfk.wav.
const fs = require('fs');
const path = require('path');

const ROOT = path.resolve(__dirname, '..');
const SHARED = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const TEST_MODEL = path.join(SHARED, 'models', 'ggml-test-words.en.bin');
const JFK = path.join(SHARED, 'audio', 'jfk.wav');

// whisper.cpp's legacy model file: magic, 11 hyper-parameters, mel filters,
// vocabulary, then each tensor as (n_dims, name length, type, dims, name,
// data). The header after the hyper-parameters is taken from the test model.
function readHeader(file) {
  const bytes = fs.readFileSync(file);
  let p = 4 + 11 * 4;
  const nMel = bytes.readInt32LE(p); const nFft = bytes.readInt32LE(p + 4);
  p += 8 + nMel * nFft * 4;
  const nTokens = bytes.readInt32LE(p);
  p += 4;
  const vocab = new Map();
  for (let i = 0; i < nTokens; i++) {
    const len = bytes.readUInt32LE(p);
    vocab.set(bytes.toString('latin1', p + 4, p + 4 + len), i);
    p += 4 + len;
  }
  return { filtersAndVocab: bytes.subarray(4 + 11 * 4, p), vocab };
}

const F32 = 0;
const F16 = 1;

// The tensors of a Whisper model with these hyper-parameters (names, types, dims).
function tensorList(h) {
  const list = [];
  const add = (name, type, ...dims) => list.push({ name, type, dims });
  const attention = (prefix, n) => {
    add(`${prefix}_ln.weight`, F32, n); add(`${prefix}_ln.bias`, F32, n);
    for (const p of ['query', 'key', 'value', 'out']) {
      add(`${prefix}.${p}.weight`, F16, n, n);
      if (p !== 'key') add(`${prefix}.${p}.bias`, F32, n);
    }
  };
  const mlp = (block, n) => {
    add(`${block}mlp_ln.weight`, F32, n); add(`${block}mlp_ln.bias`, F32, n);
    add(`${block}mlp.0.weight`, F16, n, 4 * n); add(`${block}mlp.0.bias`, F32, 4 * n);
    add(`${block}mlp.2.weight`, F16, 4 * n, n); add(`${block}mlp.2.bias`, F32, n);
  };
  const n = h.state;
  add('encoder.positional_embedding', F32, n, h.audioCtx);
  add('encoder.conv1.weight', F16, 3, h.mels, n); add('encoder.conv1.bias', F32, 1, n);
  add('encoder.conv2.weight', F16, 3, n, n); add('encoder.conv2.bias', F32, 1, n);
  add('encoder.ln_post.weight', F32, n); add('encoder.ln_post.bias', F32, n);
  for (let i = 0; i < h.layers; i++) {
    attention(`encoder.blocks.${i}.attn`, n); mlp(`encoder.blocks.${i}.`, n);
  }
  add('decoder.positional_embedding', F32, n, h.textCtx);
  add('decoder.token_embedding.weight', F16, n, h.vocab);
  add('decoder.ln.weight', F32, n); add('decoder.ln.bias', F32, n);
  for (let i = 0; i < h.layers; i++) {
    attention(`decoder.blocks.${i}.attn`, n); attention(`decoder.blocks.${i}.cross_attn`, n);
    mlp(`decoder.blocks.${i}.`, n);
  }
  return list;
}

function toHalf(x) {
  const f = new Float32Array([x]);
  const u = new Uint32Array(f.buffer)[0];
  const sign = (u >>> 16) & 0x8000;
  const exp = ((u >>> 23) & 0xff) - 127 + 15;
  if (exp <= 0) return sign;
  if (exp >= 31) return sign | 0x7c00;
  return sign | (exp << 10) | ((u >>> 13) & 0x3ff);
}

// base.en's shape (512 wide, 8 heads, 6 + 6 layers, f16) with random weights.
// The decoder's output is steered to one fixed token sequence per window:
// its final layer norm has weight 0, so every step's logits are the bias
// (dimension 0 set to 1) times the token embedding's column 0, which is 0
// except for end-of-text (20) and " hello" (10). The first step may not end
// the text, so each 30 s window decodes " hello" and then ends; both sides
// then run the encoder once per window and the decoder for two tokens.
function makeBaseSizeModel(file) {
  const { filtersAndVocab, vocab } = readHeader(TEST_MODEL);
  const h = { vocab: 51864, audioCtx: 1500, state: 512, heads: 8, layers: 6, textCtx: 448, mels: 80 };
  const EOT = 50256;
  const HELLO = vocab.get(' hello');
  if (HELLO === undefined) throw new Error('no " hello" in the test model\'s vocabulary');
  const hparams = Buffer.alloc(4 + 11 * 4);
  [0x67676d6c, h.vocab, h.audioCtx, h.state, h.heads, h.layers, h.textCtx, h.state, h.heads, h.layers, h.mels, 1]
    .forEach((v, i) => hparams.writeInt32LE(v, i * 4));
  // A fixed table of random halves, uniform in +-0.04 (about base.en's weight scale).
  let seed = 12345;
  const next = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0);
  const halves = new Uint16Array(4096).map(() => toHalf((next() / 2 ** 32 - 0.5) * 0.08));
  const fd = fs.openSync(`${file}.tmp`, 'w');
  try {
    fs.writeSync(fd, hparams);
    fs.writeSync(fd, filtersAndVocab);
    for (const t of tensorList(h)) {
      const count = t.dims.reduce((a, b) => a * b, 1);
      const name = Buffer.from(t.name, 'latin1');
      const head = Buffer.alloc(12 + 4 * t.dims.length);
      head.writeInt32LE(t.dims.length, 0); head.writeInt32LE(name.length, 4); head.writeInt32LE(t.type, 8);
      t.dims.forEach((d, i) => head.writeInt32LE(d, 12 + 4 * i));
      fs.writeSync(fd, head); fs.writeSync(fd, name);
      let data;
      if (t.type === F16) {
        const v = new Uint16Array(count);
        for (let i = 0; i < count; i++) v[i] = halves[next() >>> 20];
        if (t.name === 'decoder.token_embedding.weight') {
          for (let row = 0; row < h.vocab; row++) v[row * h.state] = 0;
          v[EOT * h.state] = toHalf(20);
          v[HELLO * h.state] = toHalf(10);
        }
        data = v;
      } else {
        const v = new Float32Array(count);
        if (/ln(_post)?\.weight$/.test(t.name)) v.fill(1);
        else if (/positional_embedding$/.test(t.name)) for (let i = 0; i < count; i++) v[i] = (next() / 2 ** 32 - 0.5) * 0.02;
        if (t.name === 'decoder.ln.weight') v.fill(0);
        if (t.name === 'decoder.ln.bias') v[0] = 1;
        data = v;
      }
      fs.writeSync(fd, Buffer.from(data.buffer, data.byteOffset, data.byteLength));
    }
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(`${file}.tmp`, file);
}

// `seconds` of jfk.wav's samples, over and over, as a 16 kHz mono 16-bit WAV.
function writeSpeechWav(file, seconds) {
  const bytes = fs.readFileSync(JFK);
  let p = 12;
  while (bytes.toString('latin1', p, p + 4) !== 'data') p += 8 + bytes.readUInt32LE(p + 4);
  const once = bytes.subarray(p + 8, p + 8 + bytes.readUInt32LE(p + 4));
  const data = Buffer.alloc(Math.round(seconds * 16000) * 2);
  for (let at = 0; at < data.length; at += once.length) once.copy(data, at, 0, Math.min(once.length, data.length - at));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1'); header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1'); header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22); header.writeUInt32LE(16000, 24); header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32); header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1'); header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

module.exports = { makeBaseSizeModel, writeSpeechWav, TEST_MODEL, JFK };
