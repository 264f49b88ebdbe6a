#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "model/byte_source.h"
#include "platform/file_paths.h"

namespace whisper_utils {

// A ByteSource over a regular file, read through a small window so that the
// many short header reads cost few system calls and the tensor data between
// headers is never read. The file stays open for the source's lifetime, so
// whatever is checked through it can be read again from the same file.
class FileByteSource : public ByteSource {
 public:
  // `path` is UTF-8. isOpen() is false for a missing or unreadable file and
  // for anything that is not a regular file (a directory, a device, a pipe);
  // openFailure() says which in a few words ("no such file", "is a
  // directory", "permission denied"), and is empty for an open file.
  explicit FileByteSource(const std::string& path);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  std::string openFailure() const;
  // The open file, positioned at its start; owned by the source.
  std::FILE* rewound();
  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, void* out, size_t count) override;

 private:
  bool fill(uint64_t offset);
  bool readDirect(uint64_t offset, void* out, size_t count);

  std::FILE* file_ = nullptr;
  platform::OpenStatus status_ = platform::OpenStatus::Failed;
  uint64_t size_ = 0;
  std::vector<char> window_;
  uint64_t windowStart_ = 0;
};

}  // namespace whisper_utils
