#pragma once
#include <cstdint>
#include <string>

#include "model/byte_source.h"

namespace whisper_utils {

// Sequential little-endian reads over a ByteSource that never go past its end:
// every read either fits wholly or fails and leaves the position unchanged.
class BoundedReader {
 public:
  explicit BoundedReader(ByteSource& source) : source_(source) {}

  ByteSource& source() { return source_; }
  uint64_t position() const { return position_; }
  uint64_t size() const { return source_.size(); }
  uint64_t remaining() const { return source_.size() - position_; }
  bool readI32(int32_t& out);
  bool readU32(uint32_t& out);
  bool readString(size_t length, std::string& out);
  bool skip(uint64_t count);

 private:
  ByteSource& source_;
  uint64_t position_ = 0;
};

}  // namespace whisper_utils
