#include "model/checked_model_loader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace whisper_utils {

void RecordedBytes::add(uint64_t offset, const void* data, size_t count) {
  if (count == 0) return;
  // The range that ends at or after `offset` and starts at or before it grows;
  // otherwise a new one starts here.
  auto next = ranges_.upper_bound(offset);
  auto range = ranges_.end();
  if (next != ranges_.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second.size() >= offset) range = previous;
  }
  if (range == ranges_.end()) range = ranges_.emplace_hint(next, offset, std::string());
  merge(range, offset, static_cast<const char*>(data), count);
  // Ranges the grown one now reaches are folded into it.
  for (auto it = std::next(range); it != ranges_.end() && it->first <= range->first + range->second.size();) {
    merge(range, it->first, it->second.data(), it->second.size());
    it = ranges_.erase(it);
  }
}

// `range` starts at or before `offset` and reaches at least `offset`.
void RecordedBytes::merge(Ranges::iterator range, uint64_t offset, const char* data, size_t count) {
  std::string& bytes = range->second;
  const size_t at = static_cast<size_t>(offset - range->first);
  const size_t overlap = std::min(count, bytes.size() - at);
  if (std::memcmp(bytes.data() + at, data, overlap) != 0) differed_ = true;
  if (count > overlap) bytes.append(data + overlap, count - overlap);
}

bool RecordedBytes::overlay(uint64_t offset, void* out, size_t count) const {
  bool same = true;
  const uint64_t end = offset + count;
  auto it = ranges_.upper_bound(offset);
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && it->first < end; ++it) {
    const uint64_t rangeEnd = it->first + it->second.size();
    const uint64_t from = std::max(offset, it->first);
    const uint64_t to = std::min(end, rangeEnd);
    if (from >= to) continue;
    char* target = static_cast<char*>(out) + (from - offset);
    const char* source = it->second.data() + (from - it->first);
    const size_t length = static_cast<size_t>(to - from);
    if (std::memcmp(target, source, length) != 0) {
      same = false;
      std::memcpy(target, source, length);
    }
  }
  return same;
}

bool RecordingByteSource::readAt(uint64_t offset, void* out, size_t count) {
  if (!source_.readAt(offset, out, count)) return false;
  // A short stretch skipped since the previous read (the text of a token
  // between two lengths) is recorded too: the many small reads of a header
  // then make one range, not one each.
  constexpr uint64_t kJoinedGap = 256;
  if (offset > previousEnd_ && offset - previousEnd_ <= kJoinedGap) {
    char gap[kJoinedGap];
    const size_t length = static_cast<size_t>(offset - previousEnd_);
    if (source_.readAt(previousEnd_, gap, length)) recorded_.add(previousEnd_, gap, length);
  }
  recorded_.add(offset, out, count);
  previousEnd_ = offset + count;
  return true;
}

whisper_model_loader CheckedModelLoader::callbacks() {
  whisper_model_loader loader{};
  loader.context = this;
  loader.read = [](void* self, void* out, size_t count) {
    return static_cast<CheckedModelLoader*>(self)->read(out, count);
  };
  loader.eof = [](void* self) { return static_cast<CheckedModelLoader*>(self)->atEnd_; };
  loader.close = [](void*) {};
  return loader;
}

size_t CheckedModelLoader::read(void* out, size_t count) {
  const uint64_t left = position_ < size_ ? size_ - position_ : 0;
  const size_t served = static_cast<size_t>(std::min<uint64_t>(count, left));
  if (served < count) atEnd_ = true;
  if (served == 0) return 0;
  const size_t got = std::fread(out, 1, served, file_);
  if (got < served) {
    // The file is shorter than when it was checked.
    changed_ = true;
    std::memset(static_cast<char*>(out) + got, 0, served - got);
  }
  if (!checked_.overlay(position_, out, served)) changed_ = true;
  position_ += served;
  return served;
}

}  // namespace whisper_utils
