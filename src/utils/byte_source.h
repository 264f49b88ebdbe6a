#pragma once
#include <cstddef>
#include <cstdint>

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

}  // namespace whisper_utils
