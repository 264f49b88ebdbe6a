/*
 * Reads and rebuilds model files as plain byte vectors, so that tests can aim at single fields.
 * The offset helpers walk the variable-length parts of a header to the tensor directory, and
 * tensorEntries walks on from there. withHparams builds on both to write a new model of another
 * shape from the contents of an old one. The readers do no bounds checks and expect an intact
 * model.
 */
#include "model_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

std::string sharedPath(const std::string& relative) {
  const char* shared = std::getenv("WHISPER_NAPI_SHARED");
  if (!shared) throw std::runtime_error("WHISPER_NAPI_SHARED is not set");
  return std::string(shared) + "/" + relative;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the bytes because fields follow strings of arbitrary length and need not be aligned. The
// value is read in the machine's own byte order.
int32_t getI32(const Bytes& bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

void putI32(Bytes& bytes, size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, sizeof value); }

// The filter bank's two dimensions follow the magic and 11 hyper-parameters, at byte 48. With 80
// by 201 filters the bank takes 16080 * 4 = 64320 bytes, so the token count is at 48 + 8 + 64320 =
// 64376.
size_t whisperDirectoryStart(const Bytes& model) {
  size_t offset = 4 + 11 * 4;
  const size_t filterFloats = size_t(getI32(model, offset)) * size_t(getI32(model, offset + 4));
  offset += 8 + filterFloats * 4;
  const int32_t tokens = getI32(model, offset);
  offset += 4;
  // Steps over one token, a 4-byte length and then its bytes; the length is read before the offset
  // moves.
  for (int32_t i = 0; i < tokens; ++i) offset += 4 + size_t(getI32(model, offset));
  return offset;
}

// The magic and the type length take 8 bytes and the 22 integers 88, so a 10-character type puts
// the directory at 8 + 10 + 88 = 106.
size_t vadDirectoryStart(const Bytes& model) {
  const size_t typeLength = size_t(getI32(model, 4));
  // version (3), window, context, layer count, 4 x (in, out, kernel), lstm (2), final conv (2)
  return 8 + typeLength + (3 + 2 + 1 + 12 + 2 + 2) * 4;
}

std::vector<TensorEntry> tensorEntries(const Bytes& model, size_t offset) {
  std::vector<TensorEntry> entries;
  // An entry opens with three 4-byte fields, so fewer than 12 remaining bytes end the walk.
  while (offset + 12 <= model.size()) {
    TensorEntry entry{offset, getI32(model, offset), getI32(model, offset + 4), "", 0, 0};
    const int32_t type = getI32(model, offset + 8);
    size_t elements = 1;
    for (int32_t i = 0; i < entry.nDims; ++i) elements *= size_t(getI32(model, offset + 12 + 4 * i));
    const size_t nameOffset = offset + 12 + 4 * size_t(entry.nDims);
    entry.name.assign(reinterpret_cast<const char*>(model.data() + nameOffset), size_t(entry.nameLength));
    entry.dataOffset = nameOffset + size_t(entry.nameLength);
    // Type 0 is f32 with four bytes an element; anything else is taken as f16 with two. A
    // quantized tensor would get a wrong size here and throw off each entry after it.
    entry.dataSize = elements * (type == 0 ? 4 : 2);
    offset = entry.dataOffset + entry.dataSize;
    entries.push_back(entry);
  }
  return entries;
}

whisper_utils::WhisperHparams hparamsOf(const Bytes& model) {
  whisper_utils::WhisperHparams h;
  // Listed in file order, because position i is read from byte 4 + 4 * i; n_mels, at position 9,
  // comes from byte 40.
  int32_t* const fields[] = {&h.n_vocab,       &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head,
                             &h.n_audio_layer, &h.n_text_ctx,  &h.n_text_state,  &h.n_text_head,
                             &h.n_text_layer,  &h.n_mels,      &h.ftype};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = getI32(model, 4 + 4 * i);
  return h;
}

namespace {

void append(Bytes& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

void appendI32(Bytes& out, int32_t value) { append(out, &value, sizeof value); }

// `size` bytes: as many of `from` as fit, then zeros.
void appendResized(Bytes& out, const uint8_t* from, size_t available, size_t size) {
  // Also serves a tensor with no old data: with nothing available, no byte is copied and the whole
  // size is filled with zeros.
  const size_t kept = std::min(available, size);
  append(out, from, kept);
  out.resize(out.size() + (size - kept), 0);
}

size_t vocabularyStart(const Bytes& model) {
  return 4 + 11 * 4 + 8 + size_t(getI32(model, 4 + 11 * 4)) * size_t(getI32(model, 4 + 12 * 4)) * 4;
}

}  // namespace

Bytes withHparams(const Bytes& model, const whisper_utils::WhisperHparams& h, const std::vector<std::string>* tokens) {
  Bytes out;
  appendI32(out, getI32(model, 0));
  for (int32_t value : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx,
                        h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype}) {
    appendI32(out, value);
  }
  // The number of bins stays that of the old model; the number of mel bands follows the new
  // hyper-parameters.
  const size_t bins = size_t(getI32(model, 4 + 12 * 4));
  appendI32(out, h.n_mels);
  appendI32(out, int32_t(bins));
  const size_t filters = 4 + 13 * 4;
  appendResized(out, model.data() + filters, vocabularyStart(model) - filters, size_t(h.n_mels) * bins * 4);
  const size_t directory = whisperDirectoryStart(model);
  if (tokens) {
    appendI32(out, int32_t(tokens->size()));
    for (const std::string& token : *tokens) {
      appendI32(out, int32_t(token.size()));
      append(out, token.data(), token.size());
    }
  } else {
    // Copies the token count together with the tokens, as vocabularyStart points at the count.
    append(out, model.data() + vocabularyStart(model), directory - vocabularyStart(model));
  }
  std::map<std::string, TensorEntry> old;
  for (const TensorEntry& t : tensorEntries(model, directory)) old.emplace(t.name, t);
  const whisper_utils::TensorLayout layout = whisper_utils::whisperTensorLayout(h);
  // Going through a std::map writes the tensors in name order, so the output does not depend on
  // the order of the layout's own container.
  for (const auto& [name, shape] : std::map<std::string, whisper_utils::TensorShape>(layout.begin(), layout.end())) {
    // Drops trailing extents of 1 but keeps at least one dimension: {128, 1, 1, 1} is written as
    // 1-D, while {1, 128, 1, 1} stays 2-D because its 1 comes first.
    int32_t dims = 4;
    while (dims > 1 && shape.ne[size_t(dims - 1)] == 1) --dims;
    appendI32(out, dims);
    appendI32(out, int32_t(name.size()));
    appendI32(out, shape.type);
    for (int32_t i = 0; i < dims; ++i) appendI32(out, int32_t(shape.ne[size_t(i)]));
    append(out, name.data(), name.size());
    // The bytes of one row, which also holds for block-quantized types; a row of 128 f16 values
    // takes 2 * 128 / 1 = 256. The other extents multiply it.
    size_t size = ggml_type_size(shape.type) * size_t(shape.ne[0]) / size_t(ggml_blck_size(shape.type));
    for (size_t i = 1; i < 4; ++i) size *= size_t(shape.ne[i]);
    const auto found = old.find(name);
    // Old bytes are reused when the element type is unchanged. Under another type they would mean
    // different numbers, so such a tensor becomes zeros, as does one whose name is new.
    const bool same = found != old.end() && getI32(model, found->second.offset + 8) == shape.type;
    appendResized(out, same ? model.data() + found->second.dataOffset : nullptr, same ? found->second.dataSize : 0,
                  size);
  }
  return out;
}
