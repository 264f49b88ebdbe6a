/*
 * Pulls the audio tracks and their frames out of a WebM/Matroska stream, moving forward through
 * the read_ and skip_ callbacks. The calls must come in the order readHeader, readTracks,
 * nextBlock, since each continues where the last one left the stream. Element headers are decoded
 * byte by byte from the stream, while the bodies of the header, the track list and the blocks are
 * read into memory and walked with a Cursor. Once nextBlock has returned false, ended_ keeps it
 * returning false.
 */
#include "opus/matroska_reader.h"

#include <cstring>

namespace whisper_utils {
namespace {

// These IDs include their length marker bits, so they compare equal only to IDs read with the
// marker kept.
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kDocType = 0x4282;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kContentEncodings = 0x6D80;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kDiscardPadding = 0x75A2;
constexpr uint64_t kAudioTrack = 2;

// Bounds on what is read into memory: a header, a track list and one block.
constexpr uint64_t kMaxHeader = 4096;
constexpr uint64_t kMaxTracks = 1 << 20;
constexpr uint64_t kMaxBlock = 16 << 20;

// A view of bytes already in memory.
struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  size_t left() const { return size - at; }
};

// An EBML variable-length integer: an element ID (marker kept) or a size
// (marker removed; all value bits set means unknown).
bool readVint(Cursor& in, uint64_t& value, int& length, bool keepMarker) {
  if (in.left() == 0) return false;
  const uint8_t first = in.data[in.at];
  // The position of the first set bit gives the length. For 0x42 0x82 the top bits are 01, so the
  // length is 2; the value is 0x4282 with the marker kept and 0x0282 (642) with it removed.
  length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  // A first byte of 0 leaves length at 9 and is rejected. The cursor moves only on success.
  if (length > 8 || in.left() < static_cast<size_t>(length)) return false;
  value = keepMarker ? first : first & (0xFF >> length);
  for (int i = 1; i < length; ++i) value = (value << 8) | in.data[in.at + static_cast<size_t>(i)];
  in.at += static_cast<size_t>(length);
  return true;
}

// A size of n bytes carries 7 * n value bits: the single byte 0xFF gives 127, which is 2^7 - 1.
bool allOnes(uint64_t value, int length) { return value == (uint64_t(1) << (7 * length)) - 1; }

// Splits the next element off `in` and moves past it. `body` is a view into the same bytes, so it
// must not outlive the buffer behind `in`. The size is checked against what is left before the
// view is made.
bool readChild(Cursor& in, uint32_t& id, Cursor& body) {
  uint64_t rawId = 0, size = 0;
  int idLength = 0, sizeLength = 0;
  if (!readVint(in, rawId, idLength, true) || idLength > 4) return false;
  if (!readVint(in, size, sizeLength, false) || size > in.left()) return false;
  id = static_cast<uint32_t>(rawId);
  body = Cursor{in.data + in.at, static_cast<size_t>(size)};
  in.at += static_cast<size_t>(size);
  return true;
}

// Big-endian. An empty body gives 0, and bytes after the eighth are ignored.
uint64_t unsignedOf(const Cursor& body) {
  uint64_t value = 0;
  for (size_t i = 0; i < body.size && i < 8; ++i) value = (value << 8) | body.data[i];
  return value;
}

int64_t signedOf(const Cursor& body) {
  if (body.size == 0 || body.size > 8) return 0;
  uint64_t value = unsignedOf(body);
  const unsigned bits = static_cast<unsigned>(body.size) * 8;
  // Sign extension: the single byte 0xFE is 254 with bit 7 set, and filling the bits from 8 up
  // makes it -2. Eight bytes already carry their sign, and shifting by 64 would be undefined.
  if (bits < 64 && (value >> (bits - 1)) & 1) value |= ~uint64_t(0) << bits;
  return static_cast<int64_t>(value);
}

}  // namespace

// Decodes as readVint does, but from the stream. The first byte is read alone because it tells how
// many follow; reading further would consume bytes of the body, which cannot be put back. False
// covers both the end of the stream and a damaged header.
bool MatroskaReader::readHeaderOf(Header& header) {
  uint8_t first = 0;
  if (read_(&first, 1) != 1) return false;
  int idLength = 1;
  while (idLength <= 4 && !(first & (0x80 >> (idLength - 1)))) ++idLength;
  if (idLength > 4) return false;
  uint8_t bytes[8] = {first};
  if (idLength > 1 && read_(bytes + 1, static_cast<size_t>(idLength - 1)) != static_cast<size_t>(idLength - 1)) {
    return false;
  }
  header.id = 0;
  for (int i = 0; i < idLength; ++i) header.id = (header.id << 8) | bytes[i];
  if (read_(&first, 1) != 1) return false;
  int sizeLength = 1;
  while (sizeLength <= 8 && !(first & (0x80 >> (sizeLength - 1)))) ++sizeLength;
  if (sizeLength > 8) return false;
  bytes[0] = first;
  if (sizeLength > 1 && read_(bytes + 1, static_cast<size_t>(sizeLength - 1)) != static_cast<size_t>(sizeLength - 1)) {
    return false;
  }
  uint64_t size = first & (0xFF >> sizeLength);
  for (int i = 1; i < sizeLength; ++i) size = (size << 8) | bytes[i];
  // With an unknown size, `size` holds just the all-ones pattern, so callers test unknownSize
  // before they skip or read by it.
  header.unknownSize = allOnes(size, sizeLength);
  header.size = size;
  return true;
}

// Allocates the full size up front, so callers check it against their limit first. A short read
// counts as failure.
bool MatroskaReader::readBytes(std::vector<uint8_t>& out, uint64_t size) {
  out.resize(static_cast<size_t>(size));
  return size == 0 || read_(out.data(), out.size()) == out.size();
}

bool MatroskaReader::readHeader() {
  Header header;
  if (!readHeaderOf(header) || header.id != kEbml || header.unknownSize || header.size > kMaxHeader) return false;
  std::vector<uint8_t> bytes;
  if (!readBytes(bytes, header.size)) return false;
  Cursor in{bytes.data(), bytes.size()};
  while (in.left() > 0) {
    uint32_t id = 0;
    Cursor body{nullptr, 0};
    if (!readChild(in, id, body)) return false;
    if (id != kDocType) continue;
    // The string may be padded with zero bytes, which strnlen cuts off.
    const std::string type(reinterpret_cast<const char*>(body.data),
                           strnlen(reinterpret_cast<const char*>(body.data), body.size));
    return type == "webm" || type == "matroska";
  }
  return false;
}

// Appends the audio tracks to tracks_ in file order; other track types and entries without a
// number are dropped.
bool MatroskaReader::parseTracks(const std::vector<uint8_t>& bytes) {
  Cursor in{bytes.data(), bytes.size()};
  while (in.left() > 0) {
    uint32_t id = 0;
    Cursor entry{nullptr, 0};
    if (!readChild(in, id, entry)) return false;
    if (id != kTrackEntry) continue;
    MatroskaTrack track;
    uint64_t type = 0;
    while (entry.left() > 0) {
      Cursor body{nullptr, 0};
      if (!readChild(entry, id, body)) return false;
      if (id == kTrackNumber) track.number = unsignedOf(body);
      if (id == kTrackType) type = unsignedOf(body);
      if (id == kCodecId)
        track.codec.assign(reinterpret_cast<const char*>(body.data),
                           strnlen(reinterpret_cast<const char*>(body.data), body.size));
      if (id == kCodecPrivate) track.codecPrivate.assign(body.data, body.data + body.size);
      if (id == kContentEncodings) track.encoded = true;
    }
    // Checked after the whole entry, because its children may come in any order.
    if (type == kAudioTrack && track.number != 0) tracks_.push_back(std::move(track));
  }
  return true;
}

bool MatroskaReader::readTracks(std::string& reason) {
  Header header;
  // The segment, after any elements before it (Void).
  while (true) {
    if (!readHeaderOf(header)) {
      reason = "its WebM/Matroska stream holds no segment";
      return false;
    }
    // The segment's size is not used, so an unknown one is fine here. From now on the stream
    // stands at the segment's first child.
    if (header.id == kSegment) break;
    if (header.unknownSize || !skip_(header.size)) {
      reason = "its WebM/Matroska stream holds no segment";
      return false;
    }
  }
  while (true) {
    // A cluster before the track list ends the search, as the stream cannot go back to the audio
    // afterwards.
    if (!readHeaderOf(header) || header.id == kCluster || header.id == kSegment) {
      reason = "its WebM/Matroska stream has no track list before its audio";
      return false;
    }
    if (header.unknownSize) {
      reason = "its WebM/Matroska stream is damaged (an element of unknown size)";
      return false;
    }
    if (header.id != kTracks) {
      if (!skip_(header.size)) {
        reason = "its WebM/Matroska stream has no track list before its audio";
        return false;
      }
      continue;
    }
    std::vector<uint8_t> bytes;
    // The limit must be tested before readBytes, which allocates. On success the stream stands
    // right after the track list, where nextBlock goes on.
    if (header.size > kMaxTracks || !readBytes(bytes, header.size) || !parseTracks(bytes)) {
      reason = "its WebM/Matroska track list is malformed";
      return false;
    }
    return true;
  }
}

// False means malformed. A block of another track returns true with `ours` false and leaves
// `block` as it was. The frames are copied, so `data` is not needed afterwards.
bool MatroskaReader::parseBlock(const uint8_t* data, size_t size, uint64_t number, MatroskaBlock& block, bool& ours) {
  Cursor in{data, size};
  uint64_t track = 0;
  int length = 0;
  if (!readVint(in, track, length, false) || in.left() < 3) return false;
  ours = track == number;
  if (!ours) return true;
  // The track number is followed by a two-byte timecode, which is not used, and then the flags.
  const uint8_t flags = in.data[in.at + 2];
  in.at += 3;
  // Bits 1 and 2 choose how several frames share the block: flags of 0x06 give 3.
  const int lacing = (flags >> 1) & 3;
  block.frames.clear();
  if (lacing == 0) {
    block.frames.emplace_back(in.data + in.at, in.data + in.size);
    return true;
  }
  if (in.left() < 1) return false;
  // The byte stores the frame count minus one.
  const size_t count = static_cast<size_t>(in.data[in.at++]) + 1;
  std::vector<uint64_t> sizes;
  if (lacing == 1) {  // Xiph: each size as a run of bytes, 255 meaning more
    for (size_t i = 0; i + 1 < count; ++i) {
      // The bytes 255, 255, 10 add up to 520. A frame of exactly 255 bytes is written as 255, 0.
      uint64_t frame = 0;
      uint8_t byte = 255;
      while (byte == 255) {
        if (in.left() == 0) return false;
        byte = in.data[in.at++];
        frame += byte;
      }
      sizes.push_back(frame);
    }
  } else if (lacing == 3) {  // EBML: the first size, then signed differences
    uint64_t frame = 0;
    if (!readVint(in, frame, length, false)) return false;
    sizes.push_back(frame);
    for (size_t i = 1; i + 1 < count; ++i) {
      uint64_t raw = 0;
      if (!readVint(in, raw, length, false)) return false;
      // The difference is stored with an offset that depends on its length, 63 for one byte. The
      // byte 0xBC has the value 60, so the difference is -3 and a frame of 100 bytes is followed
      // by one of 97.
      const int64_t difference = static_cast<int64_t>(raw) - ((int64_t(1) << (7 * length - 1)) - 1);
      const int64_t next = static_cast<int64_t>(frame) + difference;
      if (next < 0) return false;
      frame = static_cast<uint64_t>(next);
      sizes.push_back(frame);
    }
  } else {  // fixed: equal parts
    if (in.left() % count != 0) return false;
    sizes.assign(count - 1, in.left() / count);
  }
  uint64_t used = 0;
  // The sizes are checked against the bytes left before a frame is copied, so the copies below
  // stay inside the block.
  for (uint64_t frame : sizes) {
    used += frame;
    if (used > in.left()) return false;
  }
  // The last frame's size is not stored; it takes what remains.
  sizes.push_back(in.left() - used);
  for (uint64_t frame : sizes) {
    block.frames.emplace_back(in.data + in.at, in.data + in.at + frame);
    in.at += static_cast<size_t>(frame);
  }
  return true;
}

// Walks the elements until a block of track `number` turns up. `reason` is left untouched when the
// stream just ends, so the caller should pass it in empty to tell the end from damage.
bool MatroskaReader::nextBlock(uint64_t number, MatroskaBlock& block, std::string& reason) {
  std::vector<uint8_t> bytes;
  while (!ended_) {
    Header header;
    if (!readHeaderOf(header) || header.id == kSegment) break;
    // Clusters are entered rather than read whole, whether their size is known or not:
    // their children follow here as the segment's would.
    if (header.id == kCluster) continue;
    if (header.unknownSize) {
      reason = "its WebM/Matroska stream is damaged (an element of unknown size)";
      break;
    }
    if (header.id != kSimpleBlock && header.id != kBlockGroup) {
      if (!skip_(header.size)) break;
      continue;
    }
    if (header.size > kMaxBlock) {
      reason = "its WebM/Matroska stream holds a block larger than 16 MB";
      break;
    }
    if (!readBytes(bytes, header.size)) break;  // cut short: the audio ends here
    bool ours = false;
    // The caller may reuse `block`, and a simple block has no padding element to overwrite the
    // last value.
    block.discardPadding = 0;
    bool parsed = true;
    if (header.id == kSimpleBlock) {
      parsed = parseBlock(bytes.data(), bytes.size(), number, block, ours);
    } else {
      Cursor in{bytes.data(), bytes.size()};
      while (parsed && in.left() > 0) {
        uint32_t id = 0;
        Cursor body{nullptr, 0};
        parsed = readChild(in, id, body);
        // The padding is a sibling of the block inside the group, so the loop goes on to the
        // group's end after the block is parsed.
        if (parsed && id == kBlock) parsed = parseBlock(body.data, body.size, number, block, ours);
        if (parsed && id == kDiscardPadding) block.discardPadding = signedOf(body);
      }
    }
    if (!parsed) {
      reason = "its WebM/Matroska stream holds a malformed block";
      break;
    }
    if (ours) return true;
  }
  // Reached from every break, so later calls return false without touching the stream again.
  ended_ = true;
  return false;
}

}  // namespace whisper_utils
