'use strict';
// Test support: variants of a Whisper model file (legacy ggml container with
// f32 and f16 tensors), made from its bytes.
const F32 = 0;
const F16 = 1;
const HPARAMS = ['n_vocab', 'n_audio_ctx', 'n_audio_state', 'n_audio_head', 'n_audio_layer', 'n_text_ctx',
  'n_text_state', 'n_text_head', 'n_text_layer', 'n_mels', 'ftype'];

function locate(model) {
  let offset = 4 + 4 * HPARAMS.length;
  offset += 8 + model.readInt32LE(offset) * model.readInt32LE(offset + 4) * 4;
  const vocabularyStart = offset;
  const tokens = model.readInt32LE(offset);
  offset += 4;
  for (let i = 0; i < tokens; i++) offset += 4 + model.readUInt32LE(offset);
  return { vocabularyStart, directoryStart: offset };
}

function parse(model) {
  const hparams = {};
  HPARAMS.forEach((k, i) => { hparams[k] = model.readInt32LE(4 + 4 * i); });
  let offset = locate(model).directoryStart;
  const tensors = [];
  while (offset + 12 <= model.length) {
    const dims = model.readInt32LE(offset);
    const nameLength = model.readInt32LE(offset + 4);
    const type = model.readInt32LE(offset + 8);
    const ne = [];
    for (let i = 0; i < dims; i++) ne.push(model.readInt32LE(offset + 12 + 4 * i));
    const nameStart = offset + 12 + 4 * dims;
    const name = model.toString('latin1', nameStart, nameStart + nameLength);
    const size = ne.reduce((a, b) => a * b, 1) * (type === F32 ? 4 : 2);
    const dataStart = nameStart + nameLength;
    tensors.push({ name, type, ne, data: model.subarray(dataStart, dataStart + size) });
    offset = dataStart + size;
  }
  return { hparams, tensors };
}

function f16ToF32(half) {
  const sign = half & 0x8000 ? -1 : 1;
  const exponent = (half >> 10) & 0x1f;
  const fraction = half & 0x3ff;
  if (exponent === 0) return sign * 2 ** -14 * (fraction / 1024);
  if (exponent === 31) return fraction ? NaN : sign * Infinity;
  return sign * 2 ** (exponent - 15) * (1 + fraction / 1024);
}

function toF32(tensor) {
  if (tensor.type === F32) return tensor;
  const data = Buffer.alloc(tensor.data.length * 2);
  for (let i = 0; i < tensor.data.length / 2; i++) data.writeFloatLE(f16ToF32(tensor.data.readUInt16LE(2 * i)), 4 * i);
  return { ...tensor, type: F32, data };
}

function i32(...values) {
  const b = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => b.writeInt32LE(v, 4 * i));
  return b;
}

function serialize(model, hparams, tensors) {
  const body = tensors.map((t) => Buffer.concat([i32(t.ne.length, Buffer.byteLength(t.name, 'latin1'), t.type, ...t.ne),
    Buffer.from(t.name, 'latin1'), t.data]));
  return Buffer.concat([i32(0x67676d6c, ...HPARAMS.map((k) => hparams[k])),
    model.subarray(4 + 4 * HPARAMS.length, locate(model).directoryStart), ...body]);
}

// The model with `layers` encoder or decoder blocks: blocks past the model's
// own are copies of its first block's shapes, all zero.
function withLayers(model, part, layers) {
  const { hparams, tensors } = parse(model);
  const key = part === 'encoder' ? 'n_audio_layer' : 'n_text_layer';
  const prefix = `${part}.blocks.`;
  const first = tensors.filter((t) => t.name.startsWith(`${prefix}0.`));
  const kept = tensors.filter((t) => !t.name.startsWith(prefix) || Number(t.name.slice(prefix.length).split('.')[0]) < layers);
  for (let layer = hparams[key]; layer < layers; layer++) {
    for (const t of first) {
      kept.push({ ...t, name: t.name.replace(`${prefix}0.`, `${prefix}${layer}.`), data: Buffer.alloc(t.data.length) });
    }
  }
  return serialize(model, { ...hparams, [key]: layers }, kept);
}

// Every tensor in f32 and file type 0, as whisper.cpp's converter writes
// without f16.
function allF32(model) {
  const { hparams, tensors } = parse(model);
  return serialize(model, { ...hparams, ftype: F32 }, tensors.map(toF32));
}

// The model with a shorter decoder context: its positional embedding keeps
// its first rows.
function withTextContext(model, textCtx) {
  const { hparams, tensors } = parse(model);
  const shortened = tensors.map((t) => (t.name !== 'decoder.positional_embedding' ? t
    : { ...t, ne: [t.ne[0], textCtx], data: t.data.subarray(0, t.ne[0] * textCtx * 4) }));
  return serialize(model, { ...hparams, n_text_ctx: textCtx }, shortened);
}

// The model with no vocabulary at all.
function withoutVocabulary(model) {
  const { vocabularyStart, directoryStart } = locate(model);
  return Buffer.concat([model.subarray(0, vocabularyStart), i32(0), model.subarray(directoryStart)]);
}

module.exports = { withLayers, allF32, withTextContext, withoutVocabulary };
