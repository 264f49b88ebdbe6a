'use strict';
// whisper.cpp's own tools built from the same sources as the module, with
// the module's ggml settings (static, Release, GGML_NATIVE as ggml defaults
// it, ggml's own thread pool instead of OpenMP), CPU only, in
// build/compare/tools; models of other shapes than the test models, with
// random weights; and speech files made of jfk.wav. Used by the benchmarks and by the tests that take
// whisper-cli as their oracle.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const { whisperSourceDir } = require('../scripts/whisper-sources');

const ROOT = path.resolve(__dirname, '..');
const OUT = path.join(ROOT, 'build', 'compare');
const SHARED = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const TEST_MODEL = path.join(SHARED, 'models', 'ggml-test-words.en.bin');
const JFK = path.join(SHARED, 'audio', 'jfk.wav');

function buildTools() {
  const build = path.join(OUT, 'tools');
  const bin = path.join(build, 'bin');
  const tools = {
    bin,
    cli: path.join(bin, 'whisper-cli'),
    vad: path.join(bin, 'whisper-vad-speech-segments'),
    load: path.join(bin, 'compare_load'),
  };
  const args = [
    '-S', whisperSourceDir(), '-B', build, '-DCMAKE_BUILD_TYPE=Release',
    '-DBUILD_SHARED_LIBS=OFF', '-DGGML_OPENMP=OFF', '-DGGML_VULKAN=OFF', '-DGGML_CCACHE=OFF',
    '-DWHISPER_BUILD_EXAMPLES=ON', '-DWHISPER_BUILD_TESTS=OFF', '-DWHISPER_BUILD_SERVER=OFF', '-DWHISPER_SDL2=OFF',
  ];
  const ccache = spawnSync('ccache', ['--version']).status === 0;
  if (ccache) args.push('-DCMAKE_C_COMPILER_LAUNCHER=ccache', '-DCMAKE_CXX_COMPILER_LAUNCHER=ccache');
  const stamp = path.join(build, '.configure-args.json');
  const current = JSON.stringify(args);
  const built = fs.existsSync(tools.cli) && fs.existsSync(tools.vad) && fs.existsSync(stamp) &&
    fs.readFileSync(stamp, 'utf8') === current;
  if (!built) {
    console.error('bench:compare: building whisper-cli and whisper-vad-speech-segments ...');
    const jobs = process.env.WHISPER_NAPI_JOBS || String(Math.max(1, os.cpus().length));
    const log = path.join(OUT, 'tools-build.log');
    fs.mkdirSync(build, { recursive: true });
    for (const step of [args, ['--build', build, '--parallel', jobs, '--target', 'whisper-cli', 'whisper-vad-speech-segments']]) {
      const fd = fs.openSync(log, 'a');
      const r = spawnSync('cmake', step, { stdio: ['ignore', fd, fd] });
      fs.closeSync(fd);
      if (r.status !== 0) throw new Error(`cmake ${step.join(' ')} failed; see ${log}`);
    }
    fs.writeFileSync(stamp, current);
  }
  buildLoadAnchor(build, tools.load);
  return tools;
}

// compare_load.cpp, linked against the tools' own whisper.cpp and ggml.
function buildLoadAnchor(build, program) {
  const source = path.join(__dirname, 'compare_load.cpp');
  if (fs.existsSync(program) && fs.statSync(program).mtimeMs > fs.statSync(source).mtimeMs) return;
  const src = whisperSourceDir();
  const libs = ['src/libwhisper.a', 'ggml/src/libggml.a', 'ggml/src/libggml-cpu.a', 'ggml/src/libggml-base.a']
    .map((lib) => path.join(build, lib));
  execFileSync(process.env.CXX || 'c++', ['-O2', '-std=c++17', `-I${path.join(src, 'include')}`,
    `-I${path.join(src, 'ggml', 'include')}`, source, ...libs, '-lpthread', '-ldl', '-o', program], { stdio: 'inherit' });
}

// ---------------------------------------------------------------- the model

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
  for (let i = 0; i < (h.audioLayers ?? h.layers); i++) {
    attention(`encoder.blocks.${i}.attn`, n); mlp(`encoder.blocks.${i}.`, n);
  }
  add('decoder.positional_embedding', F32, n, h.textCtx);
  add('decoder.token_embedding.weight', F16, n, h.vocab);
  add('decoder.ln.weight', F32, n); add('decoder.ln.bias', F32, n);
  for (let i = 0; i < (h.textLayers ?? h.layers); i++) {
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

// A model of the given shape with random weights (a fixed table of random
// halves, uniform in +-0.04, about base.en's weight scale), its mel filters
// and vocabulary taken from the test model. `steer(tensor, values)` may
// change a tensor's values before they are written.
function writeRandomModel(file, h, steer = () => {}) {
  const { filtersAndVocab } = readHeader(TEST_MODEL);
  const hparams = Buffer.alloc(4 + 11 * 4);
  [0x67676d6c, h.vocab, h.audioCtx, h.state, h.heads, h.audioLayers ?? h.layers, h.textCtx, h.state, h.heads,
    h.textLayers ?? h.layers, h.mels, 1]
    .forEach((v, i) => hparams.writeInt32LE(v, i * 4));
  let seed = h.seed || 12345;
  const next = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0);
  const halves = new Uint16Array(4096).map(() => toHalf((next() / 2 ** 32 - 0.5) * 0.08));
  fs.mkdirSync(path.dirname(file), { recursive: true });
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
        data = new Uint16Array(count);
        for (let i = 0; i < count; i++) data[i] = halves[next() >>> 20];
      } else {
        data = new Float32Array(count);
        if (/ln(_post)?\.weight$/.test(t.name)) data.fill(1);
        else if (/positional_embedding$/.test(t.name)) for (let i = 0; i < count; i++) data[i] = (next() / 2 ** 32 - 0.5) * 0.02;
      }
      steer(t, data);
      fs.writeSync(fd, Buffer.from(data.buffer, data.byteOffset, data.byteLength));
    }
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(`${file}.tmp`, file);
}

// The sizes of published models: width, heads, encoder and decoder layers.
const SHAPES = {
  // base.en: 512 wide, 8 heads, 6 + 6 layers (about 150 MB).
  baseEn: { state: 512, heads: 8, audioLayers: 6, textLayers: 6 },
  // The large models' encoder (32 layers, 1280 wide, 20 heads) with the
  // 4-layer decoder of large-v3-turbo (about 1.6 GB).
  large: { state: 1280, heads: 20, audioLayers: 32, textLayers: 4 },
};

// A model of one of those shapes (f16) with random weights, for timing: the
// encoder does the work a real model of that size does, and the decoder is
// steered to one fixed token sequence per window: its final layer norm has
// weight 0, so every step's logits are the bias (dimension 0 set to 1) times
// the token embedding's column 0, which is 0 except for end-of-text (20) and
// " hello" (10). The first step may not end the text, so each 30 s window
// decodes " hello" and then ends: the encoder runs once per window and the
// decoder for two tokens.
function makeSizedModel(file, shape) {
  const { vocab } = readHeader(TEST_MODEL);
  const h = { vocab: 51864, audioCtx: 1500, textCtx: 448, mels: 80, ...shape };
  const EOT = 50256;
  const HELLO = vocab.get(' hello');
  if (HELLO === undefined) throw new Error('no " hello" in the test model\'s vocabulary');
  writeRandomModel(file, h, (t, v) => {
    if (t.name === 'decoder.token_embedding.weight') {
      for (let row = 0; row < h.vocab; row++) v[row * h.state] = 0;
      v[EOT * h.state] = toHalf(20);
      v[HELLO * h.state] = toHalf(10);
    }
    if (t.name === 'decoder.ln.weight') v.fill(0);
    if (t.name === 'decoder.ln.bias') v[0] = 1;
  });
}

// base.en's shape with random weights, the decoder steered as above.
function makeBaseSizeModel(file) {
  makeSizedModel(file, SHAPES.baseEn);
}

// A multilingual model of tiny's shape (51865 tokens, language tokens after
// start-of-transcript; 384 wide, 6 heads, 4 + 4 layers, so that whisper.cpp's
// "tiny" alignment heads fit it) with random weights. What it detects and
// decodes is arbitrary but fixed by its weights, so whisper-cli, run on the
// same audio, fixes the expected output.
function makeTinyMultilingualModel(file) {
  writeRandomModel(file, { vocab: 51865, audioCtx: 1500, state: 384, heads: 6, layers: 4, textCtx: 448, mels: 80, seed: 4242 });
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

module.exports = {
  OUT, TEST_MODEL, JFK, SHAPES, buildTools, writeRandomModel, makeSizedModel, makeBaseSizeModel, makeTinyMultilingualModel,
  writeSpeechWav,
};
