#pragma once
#include <ggml.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "model/byte_source.h"

// The legacy ggml container that Whisper and VAD model files share: the magic,
// a header of the model's own, then a directory of tensor headers, each
// followed by the tensor's data.
namespace whisper_utils {

// What a model's loader will build for one tensor: its element type and its
// four extents (unused trailing extents are 1).
struct TensorShape {
  ggml_type type;
  std::array<int64_t, 4> ne;
};

// Every tensor a model must hold, by name.
using TensorLayout = std::unordered_map<std::string, TensorShape>;

// Reads the container's magic number. On failure `reason` says what the file
// begins with instead.
bool readGgmlMagic(BoundedReader& reader, std::string& reason);

// Reads the tensor directory that follows a model's header, up to the end of
// the file: true when every entry is a well-formed header naming a tensor of
// `expected` not seen before, with exactly its type and shape and with all of
// its data inside the file, and every expected tensor is there. On failure
// `reason` is one sentence on the first entry that is wrong.
bool tensorDirectoryMatches(BoundedReader& reader, const TensorLayout& expected, std::string& reason);

}  // namespace whisper_utils
