#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace whisper_utils {

// Random-access bytes of a model file or a memory image of one.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Copies `count` bytes starting at `offset`; false when the range is not
  // wholly inside the source or the read fails.
  virtual bool readAt(uint64_t offset, void* out, size_t count) = 0;
};

// The first `count` bytes of a source in hexadecimal ("67 67 6d 6c"), or as
// many as it has, for the reasons a check gives.
std::string firstBytes(ByteSource& source, size_t count);

}  // namespace whisper_utils
