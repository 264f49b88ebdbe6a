'use strict';
// Whisper models of the sizes of the published ones, with random weights
// (f16), for timing: the encoder does the work a real model of that size
// does, and the decoder is steered to one fixed token sequence per window.
//
//   makeRandomModel(file, headerModel, SHAPES.baseEn)
//
// The mel filters and the vocabulary are copied from `headerModel` (an
// English Whisper model file, such as the test model).
const fs = require('fs');

// Shapes: width, heads, encoder and decoder layers.
const SHAPES = {
  // base.en: 512 wide, 8 heads, 6 + 6 layers (about 150 MB).
  baseEn: { state: 512, heads: 8, audioLayers: 6, textLayers: 6 },
  // The large models' encoder (32 layers, 1280 wide, 20 heads) with the
  // 4-layer decoder of large-v3-turbo (about 1.6 GB).
  large: { state: 1280, heads: 20, audioLayers: 32, textLayers: 4 },
};

// whisper.cpp's legacy model file: magic, 11 hyper-parameters, mel filters,
// vocabulary, then each tensor as (n_dims, name length, type, dims, name,
// data). The header after the hyper-parameters is taken from `file`.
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
  for (let i = 0; i < h.audioLayers; i++) {
    attention(`encoder.blocks.${i}.attn`, n); mlp(`encoder.blocks.${i}.`, n);
  }
  add('decoder.positional_embedding', F32, n, h.textCtx);
  add('decoder.token_embedding.weight', F16, n, h.vocab);
  add('decoder.ln.weight', F32, n); add('decoder.ln.bias', F32, n);
  for (let i = 0; i < h.textLayers; i++) {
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

// Writes the model (through `${file}.tmp`, renamed at the end). The
// decoder's output is steered to one fixed token sequence per window: its
// final layer norm has weight 0, so every step's logits are the bias
// (dimension 0 set to 1) times the token embedding's column 0, which is 0
// except for end-of-text (20) and " hello" (10). The first step may not end
// the text, so each 30 s window decodes " hello" and then ends: the encoder
// runs once per window and the decoder for two tokens.
function makeRandomModel(file, headerModel, shape) {
  const { filtersAndVocab, vocab } = readHeader(headerModel);
  const h = { vocab: 51864, audioCtx: 1500, textCtx: 448, mels: 80, ...shape };
  const EOT = 50256;
  const HELLO = vocab.get(' hello');
  if (HELLO === undefined) throw new Error(`no " hello" in the vocabulary of ${headerModel}`);
  const hparams = Buffer.alloc(4 + 11 * 4);
  [0x67676d6c, h.vocab, h.audioCtx, h.state, h.heads, h.audioLayers, h.textCtx, h.state, h.heads, h.textLayers,
    h.mels, 1].forEach((v, i) => hparams.writeInt32LE(v, i * 4));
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

module.exports = { makeRandomModel, SHAPES };
