'use strict';
// Writes the seed corpora under fuzz/corpus/: the smallest model files the
// checks accept (zero weights), and the first bytes of the audio fixtures.
//
//   node fuzz/make_seeds.js
const fs = require('fs');
const path = require('path');

const ROOT = path.resolve(__dirname, '..');
const F32 = 0;
const F16 = 1;

function i32(...values) {
  const b = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => b.writeInt32LE(v, 4 * i));
  return b;
}

function tensor(name, type, ne) {
  const elements = ne.reduce((a, b) => a * b, 1);
  return Buffer.concat([i32(ne.length, Buffer.byteLength(name), type, ...ne), Buffer.from(name),
    Buffer.alloc(elements * (type === F32 ? 4 : 2))]);
}

function whisperTensors(state, audioCtx, textCtx, mels, vocab) {
  const t = [
    tensor('encoder.positional_embedding', F32, [state, audioCtx]),
    tensor('encoder.conv1.weight', F16, [3, mels, state]), tensor('encoder.conv1.bias', F32, [1, state]),
    tensor('encoder.conv2.weight', F16, [3, state, state]), tensor('encoder.conv2.bias', F32, [1, state]),
    tensor('encoder.ln_post.weight', F32, [state]), tensor('encoder.ln_post.bias', F32, [state]),
    tensor('decoder.positional_embedding', F32, [state, textCtx]),
    tensor('decoder.token_embedding.weight', F16, [state, vocab]),
    tensor('decoder.ln.weight', F32, [state]), tensor('decoder.ln.bias', F32, [state]),
  ];
  const attention = (p) => [
    tensor(`${p}_ln.weight`, F32, [state]), tensor(`${p}_ln.bias`, F32, [state]),
    tensor(`${p}.query.weight`, F16, [state, state]), tensor(`${p}.query.bias`, F32, [state]),
    tensor(`${p}.key.weight`, F16, [state, state]),
    tensor(`${p}.value.weight`, F16, [state, state]), tensor(`${p}.value.bias`, F32, [state]),
    tensor(`${p}.out.weight`, F16, [state, state]), tensor(`${p}.out.bias`, F32, [state]),
  ];
  const mlp = (b) => [
    tensor(`${b}mlp_ln.weight`, F32, [state]), tensor(`${b}mlp_ln.bias`, F32, [state]),
    tensor(`${b}mlp.0.weight`, F16, [state, 4 * state]), tensor(`${b}mlp.0.bias`, F32, [4 * state]),
    tensor(`${b}mlp.2.weight`, F16, [4 * state, state]), tensor(`${b}mlp.2.bias`, F32, [state]),
  ];
  t.push(...attention('encoder.blocks.0.attn'), ...mlp('encoder.blocks.0.'));
  t.push(...attention('decoder.blocks.0.attn'), ...attention('decoder.blocks.0.cross_attn'), ...mlp('decoder.blocks.0.'));
  return t;
}

// One layer of width 1, the shortest contexts the check accepts, and the GPT-2 text tokens all "a" but the blank one
// that decoding looks up.
function minimalWhisper() {
  const [vocab, audioCtx, state, textCtx, mels, textTokens] = [51864, 50, 1, 12, 80, 50256];
  const word = (w) => Buffer.concat([i32(w.length), Buffer.from(w)]);
  const words = [word(' '), ...Array(textTokens - 1).fill(word('a'))];
  return Buffer.concat([
    i32(0x67676d6c, vocab, audioCtx, state, 1, 1, textCtx, state, 1, 1, mels, F16),
    i32(mels, 201), Buffer.alloc(mels * 201 * 4),
    i32(words.length), ...words,
    ...whisperTensors(state, audioCtx, textCtx, mels, vocab),
  ]);
}

function minimalVad() {
  const type = Buffer.from('silero-16k');
  const encoder = [[129, 128], [128, 64], [64, 64], [64, 128]];
  const header = Buffer.concat([i32(0x67676d6c, type.length), type, i32(6, 2, 0, 512, 64, 4),
    ...encoder.map(([i, o]) => i32(i, o, 3)), i32(128, 128, 128, 1)]);
  const tensors = encoder.flatMap(([i, o], n) => [
    tensor(`_model.encoder.${n}.reparam_conv.weight`, F16, [3, i, o]),
    tensor(`_model.encoder.${n}.reparam_conv.bias`, F32, [o]),
  ]);
  tensors.push(
    tensor('_model.decoder.rnn.weight_ih', F32, [128, 512]), tensor('_model.decoder.rnn.weight_hh', F32, [128, 512]),
    tensor('_model.decoder.rnn.bias_ih', F32, [512]), tensor('_model.decoder.rnn.bias_hh', F32, [512]),
    tensor('_model.decoder.decoder.2.weight', F16, [128]), tensor('_model.decoder.decoder.2.bias', F32, []),
    tensor('_model.stft.forward_basis_buffer', F16, [256, 1, 258]));
  return Buffer.concat([header, ...tensors]);
}

function write(dir, name, bytes) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, name), bytes);
}

const modelDir = path.join(__dirname, 'corpus', 'model');
write(modelDir, 'minimal-whisper.bin', minimalWhisper());
write(modelDir, 'minimal-vad.bin', minimalVad());
write(modelDir, 'magic-only.bin', i32(0x67676d6c));

const audioDir = path.join(__dirname, 'corpus', 'audio');
const fixtures = path.join(ROOT, 'tests', 'fixtures', 'audio');
for (const file of fs.readdirSync(fixtures).sort()) {
  write(audioDir, file, fs.readFileSync(path.join(fixtures, file)).subarray(0, 2048));
}

// Whole files for the Opus targets: a second of speech in Ogg and in WebM.
for (const [target, file] of [['ogg_opus', 'speech.opus'], ['webm_opus', 'speech.webm']]) {
  write(path.join(__dirname, 'corpus', target), file, fs.readFileSync(path.join(fixtures, file)));
}
