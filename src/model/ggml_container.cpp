/*
 * Walks a ggml file's tensor directory and compares it with the layout the model needs, skipping
 * over the tensor data. tensorDirectoryMatches calls readEntry until too few bytes are left for a
 * header. The set of names seen is shared across entries, first to catch duplicates and at the end
 * to find missing tensors. The first failure fills the reason and stops the walk.
 */
#include "model/ggml_container.h"

#include <limits>
#include <unordered_set>

namespace whisper_utils {
namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"
// n_dims, name length and type, each a 32-bit integer.
constexpr uint64_t kHeaderSize = 12;
constexpr int32_t kMaxDims = 4;
constexpr int32_t kMaxNameLength = 256;
// The loaders count a tensor's elements in a 32-bit signed integer.
constexpr int64_t kMaxElements = std::numeric_limits<int32_t>::max();

struct TensorHeader {
  int32_t nDims = 0;
  int32_t nameLength = 0;
  int32_t type = 0;
  // Extents the file leaves out stay 1, as in TensorShape, so the two arrays can be compared
  // directly.
  std::array<int64_t, 4> ne{{1, 1, 1, 1}};
  std::string name;
};

// The type stays a plain integer until it is known to be one of ggml's: a
// file may store any value there.
std::string describe(int32_t type, const std::array<int64_t, 4>& ne) {
  // The range check comes before the cast, and a number outside it is printed as it stands.
  const char* name = type >= 0 && type < GGML_TYPE_COUNT ? ggml_type_name(static_cast<ggml_type>(type)) : nullptr;
  std::string text = name ? name : "type " + std::to_string(type);
  text += " [";
  for (size_t i = 0; i < ne.size(); ++i) text += (i ? ", " : "") + std::to_string(ne[i]);
  return text + "]";
}

bool readExtents(BoundedReader& reader, TensorHeader& header) {
  int64_t elements = 1;
  for (int32_t i = 0; i < header.nDims; ++i) {
    int32_t extent = 0;
    if (!reader.readI32(extent) || extent < 0) return false;
    header.ne[i] = extent;
    elements *= extent;
    // Checked after each factor, so the product stays in range: both operands are below 2^31 and
    // their product below 2^62. A zero extent passes here and is left to the shape comparison.
    if (elements > kMaxElements) return false;
  }
  return true;
}

bool readHeader(BoundedReader& reader, TensorHeader& header) {
  if (!reader.readI32(header.nDims) || !reader.readI32(header.nameLength) || !reader.readI32(header.type)) {
    return false;
  }
  // Real files store a scalar with no extents at all (Silero's last bias).
  if (header.nDims < 0 || header.nDims > kMaxDims) return false;
  // Bounds the length before it is cast to size_t, where a negative one would become huge, and
  // before a string of that length is read.
  if (header.nameLength < 1 || header.nameLength > kMaxNameLength) return false;
  return readExtents(reader, header) && reader.readString(static_cast<size_t>(header.nameLength), header.name);
}

bool dataSize(const TensorShape& shape, uint64_t& size) {
  const int64_t blockSize = ggml_blck_size(shape.type);
  // The first extent must divide into whole blocks, as ggml stores rows by block. An F16 tensor of
  // 3 x 129 x 128 has one element per block and 2 bytes each, so 6 * 129 * 128 = 99072 bytes.
  if (blockSize <= 0 || shape.ne[0] % blockSize != 0) return false;
  size = ggml_type_size(shape.type) * static_cast<uint64_t>(shape.ne[0] / blockSize);
  for (size_t i = 1; i < shape.ne.size(); ++i) size *= static_cast<uint64_t>(shape.ne[i]);
  return true;
}

bool matchesShape(const TensorHeader& header, const TensorShape& shape) {
  return header.type == static_cast<int32_t>(shape.type) && header.ne == shape.ne;
}

// One directory entry, checked against the layout; `seen` collects the names.
bool readEntry(BoundedReader& reader, const TensorLayout& expected, std::unordered_set<std::string>& seen,
               std::string& reason) {
  // Taken before the header is read, so the message points at the start of the entry.
  const uint64_t start = reader.position();
  TensorHeader header;
  if (!readHeader(reader, header)) {
    reason = "has a malformed tensor header at byte " + std::to_string(start);
    return false;
  }
  const auto found = expected.find(header.name);
  if (found == expected.end()) {
    reason = "holds a tensor \"" + header.name + "\" the model does not have";
    return false;
  }
  if (!seen.insert(header.name).second) {
    reason = "holds the tensor \"" + header.name + "\" twice";
    return false;
  }
  uint64_t size = 0;
  // The match comes first, and the size is computed from the expected shape, so a type number from
  // the file never reaches ggml's size functions.
  if (!matchesShape(header, found->second) || !dataSize(found->second, size)) {
    reason = "stores the tensor \"" + header.name + "\" as " + describe(header.type, header.ne) + "; the model needs " +
             describe(static_cast<int32_t>(found->second.type), found->second.ne);
    return false;
  }
  if (!reader.skip(size)) {
    reason = "is truncated: the tensor directory announces " + std::to_string(reader.position() + size) +
             " bytes, the file has " + std::to_string(reader.size());
    return false;
  }
  return true;
}

}  // namespace

bool readGgmlMagic(BoundedReader& reader, std::string& reason) {
  uint32_t magic = 0;
  if (reader.readU32(magic) && magic == kGgmlMagic) return true;
  if (reader.size() == 0) {
    reason = "is empty";
  } else {
    // A file of one to three bytes also ends up here, because the magic could not be read in full.
    reason = "is not a ggml model file (it begins with " + firstBytes(reader.source(), 4) + ")";
  }
  return false;
}

bool tensorDirectoryMatches(BoundedReader& reader, const TensorLayout& expected, std::string& reason) {
  std::unordered_set<std::string> seen;
  // Like the loaders, take fewer bytes than a tensor header as the end of the file.
  while (reader.remaining() >= kHeaderSize) {
    if (!readEntry(reader, expected, seen, reason)) return false;
  }
  // The names seen are distinct and all belong to the layout, so equal counts mean equal sets.
  if (seen.size() == expected.size()) return true;
  size_t missing = 0;
  std::string example;
  for (const auto& entry : expected) {
    if (seen.count(entry.first)) continue;
    // Keeps the smallest missing name, since the map's iteration order is unspecified and the
    // message should not depend on it.
    if (missing++ == 0 || entry.first < example) example = entry.first;
  }
  reason = "is truncated: " + std::to_string(missing) + " of its " + std::to_string(expected.size()) +
           " tensors are missing (among them \"" + example + "\")";
  return false;
}

}  // namespace whisper_utils
