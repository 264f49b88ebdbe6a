#pragma once
// What the library reads of a model file, held to what its check saw. The
// check reads the file through a RecordingByteSource, which keeps every byte
// it read; the library then reads through a CheckedModelLoader, which gives
// it those same bytes wherever the check read, the rest of the file as it is,
// and nothing past the size the check saw. A file written in place meanwhile
// (by another process) can thus never lead the library through headers the
// check did not see, and once the library is done, changed() says whether
// anything it read was not what the check read.
#include <whisper.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "model/byte_source.h"

namespace whisper_utils {

// Bytes of a file by offset: sorted ranges that neither overlap nor touch.
class RecordedBytes {
 public:
  // Adds the `count` bytes at `offset`. Where they overlap recorded bytes
  // that differ, differed() becomes true and the earlier ones are kept.
  void add(uint64_t offset, const void* data, size_t count);
  // Writes the recorded bytes that fall in [offset, offset + count) over
  // `out`; true when they all equalled what `out` held.
  bool overlay(uint64_t offset, void* out, size_t count) const;
  bool differed() const { return differed_; }

 private:
  using Ranges = std::map<uint64_t, std::string>;
  void merge(Ranges::iterator range, uint64_t offset, const char* data, size_t count);

  Ranges ranges_;
  bool differed_ = false;
};

// A ByteSource that records every byte read through it (and the few bytes
// between two reads close together).
class RecordingByteSource : public ByteSource {
 public:
  explicit RecordingByteSource(ByteSource& source) : source_(source) {}
  uint64_t size() const override { return source_.size(); }
  bool readAt(uint64_t offset, void* out, size_t count) override;
  RecordedBytes& recorded() { return recorded_; }

 private:
  ByteSource& source_;
  RecordedBytes recorded_;
  uint64_t previousEnd_ = 0;
};

// whisper.cpp's model-reading callbacks over `file`, read from its current
// position (the file's start) up to `size` bytes, with `checked` served in
// place of the file's own bytes. The file and `checked` belong to the
// caller and must outlive the loader; whisper.cpp's `close` leaves the file
// open (it is not called on every path).
class CheckedModelLoader {
 public:
  CheckedModelLoader(std::FILE* file, uint64_t size, const RecordedBytes& checked)
      : file_(file), size_(size), checked_(checked) {}
  CheckedModelLoader(const CheckedModelLoader&) = delete;
  CheckedModelLoader& operator=(const CheckedModelLoader&) = delete;

  whisper_model_loader callbacks();
  // True once a read found a checked byte changed or the file shorter than
  // `size`: what the library loaded is not wholly what was checked.
  bool changed() const { return changed_; }

 private:
  size_t read(void* out, size_t count);

  std::FILE* file_;
  uint64_t size_;
  const RecordedBytes& checked_;
  uint64_t position_ = 0;
  bool atEnd_ = false;
  bool changed_ = false;
};

}  // namespace whisper_utils
