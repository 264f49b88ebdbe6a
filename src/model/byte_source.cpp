/*
 * Serves byte ranges from memory or from an open file, with a sequential reader on top. File reads
 * of up to 8192 bytes are copied out of a window, which is refilled from the requested offset when
 * it does not hold the whole range; longer ones go straight to the file and leave the window
 * alone. Each read from the file seeks first, so a caller may move the position of the handle in
 * between.
 */
#include "model/byte_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace whisper_utils {

std::string firstBytes(ByteSource& source, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && i < source.size(); ++i) {
    unsigned char byte = 0;
    if (!source.readAt(i, &byte, 1)) break;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += (i ? " " : "") + std::string(hex);
  }
  return text;
}

bool MemoryByteSource::readAt(uint64_t offset, void* out, size_t count) {
  // Subtracting instead of adding offset and count avoids wraparound: with size 10 and offset 8, a
  // count of 2 passes and 3 fails.
  if (offset > size_ || count > size_ - offset) return false;
  if (count > 0) std::memcpy(out, data_ + offset, count);
  return true;
}

namespace {

constexpr size_t kWindowSize = 8192;

int seekTo(std::FILE* file, uint64_t offset) {
  return platform::seekFile(file, static_cast<int64_t>(offset), SEEK_SET);
}

}  // namespace

FileByteSource::FileByteSource(const std::string& path) {
  const platform::RegularFile opened = platform::openRegularFile(path);
  file_ = opened.file;
  status_ = opened.status;
  size_ = opened.size;
}

FileByteSource::~FileByteSource() {
  if (file_) std::fclose(file_);
}

std::string FileByteSource::openFailure() const {
  switch (status_) {
    case platform::OpenStatus::Opened:
      return {};
    case platform::OpenStatus::Missing:
      return "no such file";
    case platform::OpenStatus::Directory:
      return "is a directory";
    case platform::OpenStatus::NotRegular:
      return "is not a regular file";
    case platform::OpenStatus::PermissionDenied:
      return "permission denied";
    case platform::OpenStatus::Failed:
      break;
  }
  return "cannot be opened";
}

std::FILE* FileByteSource::rewound() {
  if (file_ && seekTo(file_, 0) != 0) return nullptr;
  return file_;
}

bool FileByteSource::readAt(uint64_t offset, void* out, size_t count) {
  if (!file_ || offset > size_ || count > size_ - offset) return false;
  if (count == 0) return true;
  if (count > kWindowSize) return readDirect(offset, out, count);
  // A range that straddles the window's end counts as a miss: with bytes 0 to 8191 held, 4 bytes
  // at 8190 refill from 8190.
  const bool inWindow = offset >= windowStart_ && offset + count <= windowStart_ + window_.size();
  if (!inWindow && !fill(offset)) return false;
  std::memcpy(out, window_.data() + (offset - windowStart_), count);
  return true;
}

bool FileByteSource::fill(uint64_t offset) {
  // Cut short near the end: size 10000 and offset 9000 give 1000 bytes, which still cover the
  // range readAt has checked.
  window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowSize, size_ - offset)));
  windowStart_ = offset;
  if (readDirect(offset, window_.data(), window_.size())) return true;
  // The failed read may have overwritten part of the buffer, so it is emptied to make the next
  // readAt refill it.
  window_.clear();
  return false;
}

bool FileByteSource::readDirect(uint64_t offset, void* out, size_t count) {
  if (seekTo(file_, offset) != 0) return false;
  return std::fread(out, 1, count, file_) == count;
}

bool BoundedReader::readU32(uint32_t& out) {
  uint8_t bytes[4];
  if (!source_.readAt(position_, bytes, sizeof bytes)) return false;
  position_ += sizeof bytes;
  out = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return true;
}

bool BoundedReader::readI32(int32_t& out) {
  uint32_t bits = 0;
  if (!readU32(bits)) return false;
  // Keeps the bit pattern, so ff ff ff ff reads as -1.
  out = static_cast<int32_t>(bits);
  return true;
}

bool BoundedReader::readString(size_t length, std::string& out) {
  if (length > remaining()) return false;
  out.resize(length);
  if (length > 0 && !source_.readAt(position_, &out[0], length)) return false;
  position_ += length;
  return true;
}

bool BoundedReader::skip(uint64_t count) {
  // Compared with what remains, so a huge count cannot wrap the position around.
  if (count > remaining()) return false;
  position_ += count;
  return true;
}

}  // namespace whisper_utils
