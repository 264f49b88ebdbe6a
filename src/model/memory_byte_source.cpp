/*
 * Copies a range out of memory once a subtraction that cannot wrap shows it fits.
 */
#include "model/memory_byte_source.h"

#include <cstring>

namespace whisper_utils {

bool MemoryByteSource::readAt(uint64_t offset, void* out, size_t count) {
  if (offset > size_ || count > size_ - offset) return false;
  if (count > 0) std::memcpy(out, data_ + offset, count);
  return true;
}

}  // namespace whisper_utils
