#pragma once
#include "utils/byte_source.h"

#include <cstdint>
#include <string>

namespace whisper_utils {

// Sequential little-endian reads over a ByteSource that never go past its end:
// every read either fits wholly or fails and leaves the position unchanged.
// A read that failed for want of bytes records where it would have ended.
class BoundedReader {
 public:
  explicit BoundedReader(ByteSource& source) : source_(source) {}

  uint64_t remaining() const { return source_.size() - position_; }
  bool readI32(int32_t& out);
  bool readU32(uint32_t& out);
  bool readString(size_t length, std::string& out);
  bool skip(uint64_t count);
  uint64_t size() const { return source_.size(); }
  // The end offset of the last read that ran past the end of the source; 0
  // while none has.
  uint64_t needed() const { return needed_; }

 private:
  bool fits(uint64_t count);

  ByteSource& source_;
  uint64_t position_ = 0;
  uint64_t needed_ = 0;
};

}  // namespace whisper_utils
