#include "model/whisper_model_layout.h"

#include <whisper.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace whisper_utils {
namespace {

// whisper.cpp hard-codes the ids of its special and timestamp tokens, which
// only fit the English (51864) and multilingual (51865, 51866) vocabularies.
constexpr int32_t kMinVocab = 51864;
constexpr int32_t kMaxVocab = 51866;
// whisper_full encodes 30 s windows of 3000 mel frames, of which the encoder
// sees 2 * n_audio_ctx after its stride-2 convolution (20 ms a position); all
// real models see the whole window. Less than a second (50 positions) holds
// no spoken word (one position transcribes noise).
constexpr int32_t kMinAudioCtx = 50;
constexpr int32_t kMaxAudioCtx = 1500;
// Generous bounds (large models have 1280 and 448) that keep every size the
// library derives from them far from overflowing.
constexpr int32_t kMaxState = 8192;
constexpr int32_t kMaxTextCtx = 8192;
// The decoder runs at most n_text_ctx / 2 - 4 steps per window, and a segment
// needs two of them: its opening timestamp and a word.
constexpr int32_t kMinTextCtx = 2 * (4 + 2);
// The filter banks Whisper models are trained with (large-v3 and turbo use 128).
constexpr int32_t kMelCounts[] = {80, 128};
// The mel computation reads exactly this many frequency bins per filter.
constexpr int32_t kFftBins = 1 + WHISPER_N_FFT / 2;

// whisper.cpp builds each of its graphs in a scheduler whose hash set has
// room for WHISPER_MAX_NODES (4096) tensors, rounded up to the prime 4099,
// and asserts that a graph's nodes and leaves fit (ggml_backend_sched_alloc_graph);
// the process aborts when they do not. Counting whisper_build_graph_encoder
// and whisper_build_graph_decoder without flash attention (which needs fewer):
// an encoder layer adds 33 operations and 15 weights, a decoder layer 54
// operations and 21 weights (its cross-attention keys and values come from
// the cross graph), and each graph has 11 (encoder) or 14 (decoder) tensors
// outside its layers.
constexpr int32_t kGraphBudget = 4099;
constexpr int32_t kMaxEncoderLayers = (kGraphBudget - 11) / (33 + 15);
constexpr int32_t kMaxDecoderLayers = (kGraphBudget - 14) / (54 + 21);
// The text tokens of the GPT-2 vocabulary, which must all be in the file
// (whisper.cpp names missing ones "[_extra_token_N]"); one more in
// multilingual models. The suppression of a blank first token looks up " ".
constexpr int32_t kEnglishTextTokens = 50256;
constexpr char kBlankToken[] = " ";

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

std::string count(int32_t value, const char* noun) { return std::to_string(value) + " " + noun; }

std::string attentionReason(const char* part, int32_t state, int32_t heads) {
  if (inRange(heads, 1, state) && state % heads == 0) return {};
  return "has " + count(heads, "attention heads") + " in its " + part + ", which do not divide its width of " +
         std::to_string(state);
}

std::string layerReason(const char* part, int32_t layers, int32_t most) {
  if (inRange(layers, 1, most)) return {};
  if (layers < 1) return "has " + count(layers, part) + " layers";
  return "has " + count(layers, part) + " layers; at most " + std::to_string(most) + " fit the library's graph budget";
}

// The first of the header's values that the library cannot run with, as a
// reason; empty when all of them are fine.
std::string hparamsReason(const WhisperHparams& h) {
  if (!inRange(h.n_vocab, kMinVocab, kMaxVocab)) {
    return "has n_vocab " + std::to_string(h.n_vocab) + "; the library knows only 51864, 51865 and 51866";
  }
  if (!inRange(h.n_audio_ctx, kMinAudioCtx, kMaxAudioCtx)) {
    return "has an audio context of " + std::to_string(h.n_audio_ctx) + " positions; decoding needs " +
           std::to_string(kMinAudioCtx) + " to " + std::to_string(kMaxAudioCtx);
  }
  if (!inRange(h.n_audio_state, 1, kMaxState)) return "has an encoder width of " + std::to_string(h.n_audio_state);
  if (h.n_text_state != h.n_audio_state) {
    return "has a decoder width of " + std::to_string(h.n_text_state) + " unlike its encoder width of " +
           std::to_string(h.n_audio_state);
  }
  std::string reason = attentionReason("encoder", h.n_audio_state, h.n_audio_head);
  if (reason.empty()) reason = attentionReason("decoder", h.n_text_state, h.n_text_head);
  if (reason.empty()) reason = layerReason("encoder", h.n_audio_layer, kMaxEncoderLayers);
  if (reason.empty()) reason = layerReason("decoder", h.n_text_layer, kMaxDecoderLayers);
  if (!reason.empty()) return reason;
  if (!inRange(h.n_text_ctx, kMinTextCtx, kMaxTextCtx)) {
    return "has a text context of " + std::to_string(h.n_text_ctx) + " tokens; decoding needs " +
           std::to_string(kMinTextCtx) + " to " + std::to_string(kMaxTextCtx);
  }
  if (std::find(std::begin(kMelCounts), std::end(kMelCounts), h.n_mels) == std::end(kMelCounts)) {
    return "has " + count(h.n_mels, "mel bands") + "; Whisper models use 80 or 128";
  }
  if (h.ftype < 0 || !hasWeightType(fileType(h))) return "has the unknown file type " + std::to_string(h.ftype);
  // ggml's CPU im2col, the convolutions' first step, takes f16 kernels only;
  // f32 files keep their convolution kernels in f32.
  if (fileType(h) == GGML_FTYPE_ALL_F32) {
    return "stores its weights in f32 (file type 0), and this build's convolutions need f16 kernels";
  }
  return {};
}

bool readHparams(BoundedReader& reader, WhisperHparams& h, std::string& reason) {
  int32_t* const fields[] = {&h.n_vocab,       &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head,
                             &h.n_audio_layer, &h.n_text_ctx,  &h.n_text_state,  &h.n_text_head,
                             &h.n_text_layer,  &h.n_mels,      &h.ftype};
  for (int32_t* field : fields) {
    if (!reader.readI32(*field)) {
      reason = "is truncated inside its hyper-parameters";
      return false;
    }
  }
  reason = hparamsReason(h);
  return reason.empty();
}

// The filter bank must match the encoder's input channels and the FFT size.
bool readMelFilters(BoundedReader& reader, const WhisperHparams& h, std::string& reason) {
  int32_t nMel = 0;
  int32_t nFft = 0;
  if (!reader.readI32(nMel) || !reader.readI32(nFft)) {
    reason = "is truncated before its mel filter bank";
    return false;
  }
  if (nMel != h.n_mels || nFft != kFftBins) {
    reason = "has a mel filter bank of " + std::to_string(nMel) + " x " + std::to_string(nFft) + "; the model needs " +
             std::to_string(h.n_mels) + " x " + std::to_string(kFftBins);
    return false;
  }
  if (reader.skip(uint64_t(nMel) * uint64_t(nFft) * sizeof(float))) return true;
  reason = "is truncated inside its mel filter bank";
  return false;
}

int32_t textTokens(const WhisperHparams& h) {
  return h.n_vocab == kMinVocab ? kEnglishTextTokens : kEnglishTextTokens + 1;
}

// A token id at or past n_vocab would index past the token embedding.
bool readVocabulary(BoundedReader& reader, const WhisperHparams& h, std::string& reason) {
  int32_t tokens = 0;
  if (!reader.readI32(tokens)) {
    reason = "is truncated before its vocabulary";
    return false;
  }
  if (!inRange(tokens, textTokens(h), h.n_vocab)) {
    reason = "has a vocabulary of " + std::to_string(tokens) + " tokens; its hyper-parameters need " +
             std::to_string(textTokens(h)) + " to " + std::to_string(h.n_vocab);
    return false;
  }
  bool blank = false;
  for (int32_t i = 0; i < tokens; ++i) {
    uint32_t length = 0;
    std::string token;
    if (!reader.readU32(length) || length > reader.remaining()) {
      reason = "is truncated inside its vocabulary";
      return false;
    }
    if (length == 1 && !blank) {
      reader.readString(length, token);
      blank = token == kBlankToken;
    } else {
      reader.skip(length);
    }
  }
  if (!blank) reason = "has no blank token \" \" in its vocabulary, which decoding looks up";
  return blank;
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

bool readWhisperHeader(BoundedReader& reader, WhisperHparams& hparams, std::string& reason) {
  return readGgmlMagic(reader, reason) && readHparams(reader, hparams, reason) &&
         readMelFilters(reader, hparams, reason) && readVocabulary(reader, hparams, reason);
}

TensorLayout whisperTensorLayout(const WhisperHparams& hparams) {
  const ggml_type wtype = ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(fileType(hparams)));
  TensorLayout layout;
  addEncoder(layout, hparams, wtype);
  addDecoder(layout, hparams, wtype);
  return layout;
}

}  // namespace whisper_utils
