/*
 * Loads model files into bytes and finds their tensors by walking the layout. A directory start
 * function skips what precedes the tensors in one kind of model, and tensorEntries goes on from
 * that offset. Positions follow from lengths read earlier, so the bytes must be a complete,
 * well-formed model.
 */
#include "model_bytes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Copies the value out because names and tokens of any length leave later offsets unaligned; four
// bytes must remain at the offset.
int32_t getI32(const Bytes& bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

void putI32(Bytes& bytes, size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, sizeof value); }

size_t whisperDirectoryStart(const Bytes& model) {
  size_t offset = 4 + 11 * 4;
  // Two extents precede the filter floats: 80 and 201 would give 16080 floats, putting the token
  // count at 48 + 8 + 64320 = 64376.
  const size_t filterFloats = size_t(getI32(model, offset)) * size_t(getI32(model, offset + 4));
  offset += 8 + filterFloats * 4;
  const int32_t tokens = getI32(model, offset);
  offset += 4;
  for (int32_t i = 0; i < tokens; ++i) offset += 4 + size_t(getI32(model, offset));
  return offset;
}

size_t vadDirectoryStart(const Bytes& model) {
  const size_t typeLength = size_t(getI32(model, 4));
  // version (3), window, context, layer count, 4 x (in, out, kernel), lstm (2), final conv (2)
  return 8 + typeLength + (3 + 2 + 1 + 12 + 2 + 2) * 4;
}

std::vector<TensorEntry> tensorEntries(const Bytes& model, size_t offset) {
  std::vector<TensorEntry> entries;
  while (offset + 12 <= model.size()) {
    TensorEntry entry{offset, getI32(model, offset), getI32(model, offset + 4), "", 0, 0};
    const int32_t type = getI32(model, offset + 8);
    size_t elements = 1;
    for (int32_t i = 0; i < entry.nDims; ++i) elements *= size_t(getI32(model, offset + 12 + 4 * i));
    const size_t nameOffset = offset + 12 + 4 * size_t(entry.nDims);
    entry.name.assign(reinterpret_cast<const char*>(model.data() + nameOffset), size_t(entry.nameLength));
    entry.dataOffset = nameOffset + size_t(entry.nameLength);
    // Right for f32 and f16 only, and the next entry's offset depends on it: 128 x 4 elements in
    // f16 take 1024 bytes.
    entry.dataSize = elements * (type == 0 ? 4 : 2);
    offset = entry.dataOffset + entry.dataSize;
    entries.push_back(entry);
  }
  return entries;
}
