#pragma once
// Reading the bytes of a file under check: the source interface, its
// in-memory and open-file implementations, and a reader bounded by the
// source's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_paths.h"

namespace whisper_utils {

// Random-access bytes of a model file or a memory image of one.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Copies `count` bytes starting at `offset`; false when the range is not
  // wholly inside the source or the read fails.
  virtual bool readAt(uint64_t offset, void* out, size_t count) = 0;
};

// The first `count` bytes of a source in hexadecimal ("67 67 6d 6c"), or as
// many as it has, for the reasons a check gives.
std::string firstBytes(ByteSource& source, size_t count);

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
