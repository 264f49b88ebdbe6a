/*
 * Serves reads at any offset of one open file, from a window in memory or straight from disk.
 * readAt checks the range once, and fill and readDirect rely on that check. Disk reads seek first,
 * so rewound() may move the file position between them.
 */
#include "model/file_byte_source.h"

#include <algorithm>
#include <cstring>

namespace whisper_utils {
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
  // Subtracting avoids the overflow that offset + count could have: with size 100 and offset 90, a
  // count of 11 exceeds the 10 left and fails.
  if (!file_ || offset > size_ || count > size_ - offset) return false;
  if (count == 0) return true;
  if (count > kWindowSize) return readDirect(offset, out, count);
  const bool inWindow = offset >= windowStart_ && offset + count <= windowStart_ + window_.size();
  if (!inWindow && !fill(offset)) return false;
  std::memcpy(out, window_.data() + (offset - windowStart_), count);
  return true;
}

bool FileByteSource::fill(uint64_t offset) {
  // Near the end the window shrinks: size 10000 and offset 9000 give 1000 bytes, still enough for
  // the checked request.
  window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowSize, size_ - offset)));
  windowStart_ = offset;
  if (readDirect(offset, window_.data(), window_.size())) return true;
  // An emptied window matches no request, so half-read bytes are not served later.
  window_.clear();
  return false;
}

bool FileByteSource::readDirect(uint64_t offset, void* out, size_t count) {
  if (seekTo(file_, offset) != 0) return false;
  return std::fread(out, 1, count, file_) == count;
}

}  // namespace whisper_utils
