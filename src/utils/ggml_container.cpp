/*
 * Checks that the tensors in a ggml model file are exactly those a given layout calls for, without
 * loading their data. tensorDirectoryMatches reads one header at a time, compares it with the
 * layout, then skips the data by a size worked out from the expected shape. It must start with the
 * reader at the first tensor header, and the first mismatch ends the check with a reason.
 */
#include "utils/ggml_container.h"

#include <limits>
#include <unordered_set>
#include <utility>

namespace whisper_utils {
namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"
// n_dims, name length and type, each a 32-bit integer.
constexpr uint64_t kHeaderSize = 12;
// Also the length of TensorHeader::ne: readExtents indexes that array by nDims and relies on
// readHeader having applied this limit.
constexpr int32_t kMaxDims = 4;
constexpr int32_t kMaxNameLength = 256;
// The loaders count a tensor's elements in a 32-bit signed integer.
constexpr int64_t kMaxElements = std::numeric_limits<int32_t>::max();

// Extents start at 1 so that those the file leaves out compare equal to the layout's: a stored 80
// by 512 becomes {80, 512, 1, 1}.
struct TensorHeader {
  int32_t nDims = 0;
  int32_t nameLength = 0;
  int32_t type = 0;
  std::array<int64_t, 4> ne{{1, 1, 1, 1}};
  std::string name;
};

bool readExtents(BoundedReader& reader, TensorHeader& header) {
  int64_t elements = 1;
  for (int32_t i = 0; i < header.nDims; ++i) {
    int32_t extent = 0;
    if (!reader.readI32(extent) || extent < 0) return false;
    header.ne[i] = extent;
    elements *= extent;
    // Tested after every factor: both operands then stay below 2^31, so the 64-bit product cannot
    // overflow.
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
  if (header.nameLength < 1 || header.nameLength > kMaxNameLength) return false;
  return readExtents(reader, header) && reader.readString(static_cast<size_t>(header.nameLength), header.name);
}

// Computes bytes per row, then multiplies by the other extents. Quantised types pack blockSize
// elements into one block, so a row must be whole blocks. For 16-bit floats, {80, 512, 1, 1} gives
// 160 bytes times 512, or 81920.
bool dataSize(const TensorShape& shape, uint64_t& size) {
  const int64_t blockSize = ggml_blck_size(shape.type);
  if (blockSize <= 0 || shape.ne[0] % blockSize != 0) return false;
  size = ggml_type_size(shape.type) * static_cast<uint64_t>(shape.ne[0] / blockSize);
  for (size_t i = 1; i < shape.ne.size(); ++i) size *= static_cast<uint64_t>(shape.ne[i]);
  return true;
}

bool matchesShape(const TensorHeader& header, const TensorShape& shape) {
  return header.type == static_cast<int32_t>(shape.type) && header.ne == shape.ne;
}

}  // namespace

bool readGgmlMagic(BoundedReader& reader) {
  uint32_t magic = 0;
  return reader.readU32(magic) && magic == kGgmlMagic;
}

bool tensorDirectoryMatches(BoundedReader& reader, const TensorLayout& expected, std::string* reason) {
  auto refuse = [reason](std::string why) {
    if (reason) *reason = std::move(why);
    return false;
  };
  auto truncated = [&] {
    return refuse("truncated: the tensor directory announces " + std::to_string(reader.needed()) +
                  " bytes, the file has " + std::to_string(reader.size()));
  };
  std::unordered_set<std::string> seen;
  // Like the loaders, take fewer bytes than a tensor header as the end of the file.
  while (reader.remaining() >= kHeaderSize) {
    TensorHeader header;
    if (!readHeader(reader, header)) {
      // A nonzero needed() means the bytes ran out; otherwise the header was readable but held a
      // value outside the limits.
      return reader.needed() != 0 ? truncated() : refuse("holds a malformed tensor header");
    }
    const auto found = expected.find(header.name);
    if (found == expected.end()) return refuse("holds a tensor its header does not call for ('" + header.name + "')");
    if (!seen.insert(header.name).second) return refuse("holds tensor '" + header.name + "' twice");
    uint64_t size = 0;
    if (!matchesShape(header, found->second) || !dataSize(found->second, size)) {
      return refuse("tensor '" + header.name + "' has another type or shape than its header calls for");
    }
    if (!reader.skip(size)) return truncated();
  }
  // Every name in seen is expected and distinct, so equal counts prove that none is missing.
  if (seen.size() != expected.size()) {
    return refuse("holds " + std::to_string(seen.size()) + " of the " + std::to_string(expected.size()) +
                  " tensors its header calls for");
  }
  return true;
}

}  // namespace whisper_utils
