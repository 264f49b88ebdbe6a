#pragma once
#include "utils/byte_source.h"

#include <fstream>
#include <string>
#include <vector>

namespace whisper_utils {

// A ByteSource over a regular file, read through a small window so that the
// many short header reads cost few system calls and the tensor data between
// headers is never read.
class FileByteSource : public ByteSource {
 public:
  // `path` is UTF-8. isOpen() is false for a missing or unreadable file and
  // for anything that is not a regular file (a directory, a device, a pipe).
  explicit FileByteSource(const std::string& path);
  bool isOpen() const { return open_; }
  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, void* out, size_t count) override;

 private:
  bool fill(uint64_t offset);
  bool readDirect(uint64_t offset, void* out, size_t count);

  std::ifstream file_;
  bool open_ = false;
  uint64_t size_ = 0;
  std::vector<char> window_;
  uint64_t windowStart_ = 0;
};

}  // namespace whisper_utils
