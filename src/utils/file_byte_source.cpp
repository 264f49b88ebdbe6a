/*
 * Serves range-checked reads from a regular file. Short reads are copied out of a buffered window
 * that is refilled at the requested offset on a miss, while reads longer than the window go
 * straight to the stream.
 */
#include "utils/file_byte_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace whisper_utils {
namespace {

constexpr size_t kWindowSize = 8192;

}  // namespace

FileByteSource::FileByteSource(const std::string& path) {
  std::error_code error;
  const std::filesystem::path filePath = std::filesystem::u8path(path);
  if (!std::filesystem::is_regular_file(filePath, error)) return;
  size_ = std::filesystem::file_size(filePath, error);
  if (error) return;
  file_.open(filePath, std::ios::binary);
  open_ = file_.is_open();
}

bool FileByteSource::readAt(uint64_t offset, void* out, size_t count) {
  // Subtracting from size_ avoids the overflow that offset + count could cause; the test before it
  // keeps the difference from wrapping.
  if (!open_ || offset > size_ || count > size_ - offset) return false;
  if (count == 0) return true;
  if (count > kWindowSize) return readDirect(offset, out, count);
  const bool inWindow = offset >= windowStart_ && offset + count <= windowStart_ + window_.size();
  if (!inWindow && !fill(offset)) return false;
  std::memcpy(out, window_.data() + (offset - windowStart_), count);
  return true;
}

bool FileByteSource::fill(uint64_t offset) {
  window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowSize, size_ - offset)));
  windowStart_ = offset;
  if (readDirect(offset, window_.data(), window_.size())) return true;
  // Emptied so that a later read cannot take partly read bytes for a valid window.
  window_.clear();
  return false;
}

bool FileByteSource::readDirect(uint64_t offset, void* out, size_t count) {
  // A short read leaves failbit set, and seekg would fail until it is cleared.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset));
  file_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
  return static_cast<size_t>(file_.gcount()) == count;
}

}  // namespace whisper_utils
