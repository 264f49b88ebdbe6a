/*
 * Decodes integers and strings in sequence from a byte source, advancing the position only once a
 * read has succeeded.
 */
#include "model/bounded_reader.h"

namespace whisper_utils {

bool BoundedReader::readU32(uint32_t& out) {
  uint8_t bytes[4];
  if (!source_.readAt(position_, bytes, sizeof bytes)) return false;
  position_ += sizeof bytes;
  // Built by shifts, so the host's byte order does not matter: 01 02 00 00 gives 513.
  out = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return true;
}

bool BoundedReader::readI32(int32_t& out) {
  uint32_t bits = 0;
  if (!readU32(bits)) return false;
  out = static_cast<int32_t>(bits);
  return true;
}

bool BoundedReader::readString(size_t length, std::string& out) {
  // Checked before the resize, so a corrupt length cannot allocate more than the source has left.
  if (length > remaining()) return false;
  out.resize(length);
  if (length > 0 && !source_.readAt(position_, &out[0], length)) return false;
  position_ += length;
  return true;
}

bool BoundedReader::skip(uint64_t count) {
  if (count > remaining()) return false;
  position_ += count;
  return true;
}

}  // namespace whisper_utils
