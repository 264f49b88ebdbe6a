/*
 * Accepts a single network, described by the constants below, and lists the tensors it must hold.
 * readVadHeader reads the fields in file order and leaves the reader at the tensor directory.
 * vadTensorLayout builds names and shapes from the same constants, so header check and layout
 * change together.
 */
#include "model/vad_model_layout.h"

#include <initializer_list>
#include <iterator>
#include <string>

namespace whisper_utils {
namespace {

constexpr const char kModelType[] = "silero-16k";
constexpr int32_t kMaxModelTypeLength = 64;
constexpr int32_t kWindow = 512;
constexpr int32_t kLstmSize = 128;
// The short-time Fourier basis: 258 filters of 256 samples.
constexpr int64_t kStftWidth = 256;
constexpr int64_t kStftFilters = 258;

struct EncoderLayer {
  int32_t inChannels;
  int32_t outChannels;
  int32_t kernelSize;
};
// Each layer's output channels are the next one's input: 128, 64, 64. The last output, 128, equals
// kLstmSize.
constexpr EncoderLayer kEncoder[] = {{129, 128, 3}, {128, 64, 3}, {64, 64, 3}, {64, 128, 3}};

bool inRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// Consumes the integers in the order given and stops at the first mismatch, leaving the reader in
// the middle of the header.
bool readExactly(BoundedReader& reader, std::initializer_list<int32_t> values) {
  for (int32_t expected : values) {
    int32_t value = 0;
    if (!reader.readI32(value) || value != expected) return false;
  }
  return true;
}

bool readModelType(BoundedReader& reader) {
  int32_t length = 0;
  std::string type;
  // The length is checked before it is used to read the string, so a corrupt one cannot request a
  // huge read.
  return reader.readI32(length) && inRange(length, 1, kMaxModelTypeLength) &&
         reader.readString(static_cast<size_t>(length), type) && type == kModelType;
}

// Major, minor and patch version of the network; any release will do.
bool readVersion(BoundedReader& reader) {
  for (int i = 0; i < 3; ++i) {
    int32_t part = 0;
    if (!reader.readI32(part) || part < 0) return false;
  }
  return true;
}

// The window is the frame the graph is built for; the library keeps the
// context size but never uses it.
bool readFrame(BoundedReader& reader) {
  int32_t context = 0;
  return readExactly(reader, {kWindow}) && reader.readI32(context) && inRange(context, 0, kWindow);
}

bool readEncoder(BoundedReader& reader) {
  // The layer count, 4, comes first in the file, followed by three integers per layer.
  if (!readExactly(reader, {static_cast<int32_t>(std::size(kEncoder))})) return false;
  for (const EncoderLayer& layer : kEncoder) {
    if (!readExactly(reader, {layer.inChannels, layer.outChannels, layer.kernelSize})) return false;
  }
  return true;
}

// LSTM input and hidden sizes, then the final convolution's in and out channels.
bool readDecoder(BoundedReader& reader) { return readExactly(reader, {kLstmSize, kLstmSize, kLstmSize, 1}); }

// Fills unused extents with 1, the value a tensor header keeps for extents it does not store.
TensorShape shape(ggml_type type, int64_t ne0, int64_t ne1 = 1, int64_t ne2 = 1) {
  return TensorShape{type, {{ne0, ne1, ne2, 1}}};
}

}  // namespace

bool readVadHeader(BoundedReader& reader, std::string& reason) {
  // Keeps the reason readGgmlMagic gave; the later failures set their own.
  if (!readGgmlMagic(reader, reason)) return false;
  if (!readModelType(reader)) {
    reason = "is not a Silero 16 kHz VAD model (its model type is not \"silero-16k\")";
    return false;
  }
  // The calls must stay in this order, since each continues where the previous one stopped: 3
  // integers for the version, 2 for the frame, 13 for the encoder and 4 for the decoder.
  if (readVersion(reader) && readFrame(reader) && readEncoder(reader) && readDecoder(reader)) return true;
  reason = "describes a network other than Silero's 16 kHz VAD model, the only one the library builds";
  return false;
}

TensorLayout vadTensorLayout() {
  TensorLayout layout;
  layout["_model.stft.forward_basis_buffer"] = shape(GGML_TYPE_F16, kStftWidth, 1, kStftFilters);
  for (size_t i = 0; i < std::size(kEncoder); ++i) {
    const EncoderLayer& layer = kEncoder[i];
    const std::string prefix = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
    // Extents run from the fastest-varying one: layer 0 has a weight of 3 x 129 x 128.
    layout[prefix + "weight"] = shape(GGML_TYPE_F16, layer.kernelSize, layer.inChannels, layer.outChannels);
    // One bias value per output channel.
    layout[prefix + "bias"] = shape(GGML_TYPE_F32, layer.outChannels);
  }
  // Input, forget, cell and output gates side by side.
  const int64_t gates = 4 * kLstmSize;
  // With four gates of 128 units, both weight matrices are 128 x 512 and both biases hold 512
  // values.
  layout["_model.decoder.rnn.weight_ih"] = shape(GGML_TYPE_F32, kLstmSize, gates);
  layout["_model.decoder.rnn.weight_hh"] = shape(GGML_TYPE_F32, kLstmSize, gates);
  layout["_model.decoder.rnn.bias_ih"] = shape(GGML_TYPE_F32, gates);
  layout["_model.decoder.rnn.bias_hh"] = shape(GGML_TYPE_F32, gates);
  layout["_model.decoder.decoder.2.weight"] = shape(GGML_TYPE_F16, kLstmSize, 1);
  // A single value: a header with no dimensions at all matches it too, as its four extents all
  // stay 1.
  layout["_model.decoder.decoder.2.bias"] = shape(GGML_TYPE_F32, 1);
  return layout;
}

}  // namespace whisper_utils
