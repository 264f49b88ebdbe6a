#include "utils/whisper_model_layout.h"

#include <whisper.h>

#include <string>

namespace whisper_utils {
namespace {

// whisper.cpp hard-codes the ids of its special and timestamp tokens, which
// only fit the English (51864) and multilingual (51865, 51866) vocabularies.
constexpr int32_t kMinVocab = 51864;
constexpr int32_t kMaxVocab = 51866;
// One 30 s window of 3000 mel frames, halved by the second convolution.
constexpr int32_t kMaxAudioCtx = 1500;
// Generous bounds (large models have 1280, 32 and 448) that keep every size
// the library derives from them far from overflowing.
constexpr int32_t kMaxState = 8192;
constexpr int32_t kMaxLayers = 128;
constexpr int32_t kMaxTextCtx = 8192;
constexpr int32_t kMaxMels = 512;
// The mel computation reads exactly this many frequency bins per filter.
constexpr int32_t kFftBins = 1 + WHISPER_N_FFT / 2;

bool inRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// ggml_ftype_to_ggml_type aborts the process for a file type that has no
// weight type (4, the retired 5 and 6, and anything unknown).
bool hasWeightType(int32_t ftype) {
  return inRange(ftype, GGML_FTYPE_ALL_F32, GGML_FTYPE_MOSTLY_Q4_1) ||
         inRange(ftype, GGML_FTYPE_MOSTLY_Q8_0, GGML_FTYPE_MOSTLY_Q1_0);
}

// The file type as whisper.cpp reads it: the quantization version is kept in
// the thousands.
int32_t fileType(const WhisperHparams& h) { return h.ftype % GGML_QNT_VERSION_FACTOR; }

bool validAttention(int32_t state, int32_t heads) { return inRange(heads, 1, state) && state % heads == 0; }

bool plausible(const WhisperHparams& h) {
  return inRange(h.n_vocab, kMinVocab, kMaxVocab) && inRange(h.n_audio_ctx, 1, kMaxAudioCtx) &&
         inRange(h.n_audio_state, 1, kMaxState) && h.n_text_state == h.n_audio_state &&
         validAttention(h.n_audio_state, h.n_audio_head) && validAttention(h.n_text_state, h.n_text_head) &&
         inRange(h.n_audio_layer, 1, kMaxLayers) && inRange(h.n_text_layer, 1, kMaxLayers) &&
         inRange(h.n_text_ctx, 1, kMaxTextCtx) && inRange(h.n_mels, 1, kMaxMels) && h.ftype >= 0 &&
         hasWeightType(fileType(h));
}

bool readHparams(BoundedReader& reader, WhisperHparams& h) {
  int32_t* const fields[] = {&h.n_vocab,      &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head,
                             &h.n_audio_layer, &h.n_text_ctx, &h.n_text_state,  &h.n_text_head,
                             &h.n_text_layer,  &h.n_mels,     &h.ftype};
  for (int32_t* field : fields) {
    if (!reader.readI32(*field)) return false;
  }
  return plausible(h);
}

// The filter bank must match the encoder's input channels and the FFT size.
bool readMelFilters(BoundedReader& reader, const WhisperHparams& h) {
  int32_t nMel = 0;
  int32_t nFft = 0;
  if (!reader.readI32(nMel) || !reader.readI32(nFft)) return false;
  if (nMel != h.n_mels || nFft != kFftBins) return false;
  return reader.skip(uint64_t(nMel) * uint64_t(nFft) * sizeof(float));
}

// A token id at or past n_vocab would index past the token embedding.
bool readVocabulary(BoundedReader& reader, const WhisperHparams& h) {
  int32_t count = 0;
  if (!reader.readI32(count) || !inRange(count, 0, h.n_vocab)) return false;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!reader.readU32(length) || !reader.skip(length)) return false;
  }
  return true;
}

TensorShape shape(ggml_type type, int64_t ne0, int64_t ne1 = 1, int64_t ne2 = 1) {
  return TensorShape{type, {{ne0, ne1, ne2, 1}}};
}

// Attention with its layer norm: "<prefix>_ln.*" and "<prefix>.{query,key,value,out}.*"
// (the key projection has no bias).
void addAttention(TensorLayout& layout, const std::string& prefix, int64_t state, ggml_type wtype) {
  layout[prefix + "_ln.weight"] = shape(GGML_TYPE_F32, state);
  layout[prefix + "_ln.bias"] = shape(GGML_TYPE_F32, state);
  for (const char* projection : {".query", ".key", ".value", ".out"}) {
    layout[prefix + projection + ".weight"] = shape(wtype, state, state);
    if (std::string(projection) != ".key") layout[prefix + projection + ".bias"] = shape(GGML_TYPE_F32, state);
  }
}

void addMlp(TensorLayout& layout, const std::string& block, int64_t state, ggml_type wtype) {
  layout[block + "mlp_ln.weight"] = shape(GGML_TYPE_F32, state);
  layout[block + "mlp_ln.bias"] = shape(GGML_TYPE_F32, state);
  layout[block + "mlp.0.weight"] = shape(wtype, state, 4 * state);
  layout[block + "mlp.0.bias"] = shape(GGML_TYPE_F32, 4 * state);
  layout[block + "mlp.2.weight"] = shape(wtype, 4 * state, state);
  layout[block + "mlp.2.bias"] = shape(GGML_TYPE_F32, state);
}

void addEncoder(TensorLayout& layout, const WhisperHparams& h, ggml_type wtype) {
  const int64_t state = h.n_audio_state;
  // The convolutions are f32 in f32 models and f16 in all others.
  const ggml_type convType = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  layout["encoder.positional_embedding"] = shape(GGML_TYPE_F32, state, h.n_audio_ctx);
  layout["encoder.conv1.weight"] = shape(convType, 3, h.n_mels, state);
  layout["encoder.conv1.bias"] = shape(GGML_TYPE_F32, 1, state);
  layout["encoder.conv2.weight"] = shape(convType, 3, state, state);
  layout["encoder.conv2.bias"] = shape(GGML_TYPE_F32, 1, state);
  layout["encoder.ln_post.weight"] = shape(GGML_TYPE_F32, state);
  layout["encoder.ln_post.bias"] = shape(GGML_TYPE_F32, state);
  for (int32_t i = 0; i < h.n_audio_layer; ++i) {
    const std::string block = "encoder.blocks." + std::to_string(i) + ".";
    addAttention(layout, block + "attn", state, wtype);
    addMlp(layout, block, state, wtype);
  }
}

void addDecoder(TensorLayout& layout, const WhisperHparams& h, ggml_type wtype) {
  const int64_t state = h.n_text_state;
  layout["decoder.positional_embedding"] = shape(GGML_TYPE_F32, state, h.n_text_ctx);
  layout["decoder.token_embedding.weight"] = shape(wtype, state, h.n_vocab);
  layout["decoder.ln.weight"] = shape(GGML_TYPE_F32, state);
  layout["decoder.ln.bias"] = shape(GGML_TYPE_F32, state);
  for (int32_t i = 0; i < h.n_text_layer; ++i) {
    const std::string block = "decoder.blocks." + std::to_string(i) + ".";
    addAttention(layout, block + "attn", state, wtype);
    addAttention(layout, block + "cross_attn", state, wtype);
    addMlp(layout, block, state, wtype);
  }
}

}  // namespace

bool readWhisperHeader(BoundedReader& reader, WhisperHparams& hparams) {
  return readGgmlMagic(reader) && readHparams(reader, hparams) && readMelFilters(reader, hparams) &&
         readVocabulary(reader, hparams);
}

TensorLayout whisperTensorLayout(const WhisperHparams& hparams) {
  const ggml_type wtype = ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(fileType(hparams)));
  TensorLayout layout;
  addEncoder(layout, hparams, wtype);
  addDecoder(layout, hparams, wtype);
  return layout;
}

}  // namespace whisper_utils
