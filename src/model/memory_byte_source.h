#pragma once
#include "model/byte_source.h"

namespace whisper_utils {

// A ByteSource over caller-owned memory, which must outlive it.
class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, void* out, size_t count) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace whisper_utils
