#include "audio/wav_chunk_check.h"

#include <cstdint>
#include <cstring>

#include "model/byte_source.h"

namespace whisper_utils {
namespace {

enum class Container { Riff, Rifx, Rf64, Wave64, Aiff, Other };

// The GUIDs of Wave64's chunks begin with the RIFF chunk's name in lower case.
constexpr uint8_t kWave64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                     0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kWave64GuidTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t kWave64HeaderSize = 24;
// Format tag, channels, rate, byte rate, block align, bits per sample; then
// the size of the extension that follows when the chunk is longer.
constexpr uint64_t kFmtFields = 16;
constexpr uint64_t kFmtExtensionSize = 2;

struct Chunk {
  std::string id;     // four characters (a Wave64 GUID's first four)
  uint64_t size = 0;  // of the body, as the decoder computes it
  uint64_t bodyStart = 0;
};

uint64_t readLittle(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

uint64_t readBig(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

Container containerOf(ByteSource& source) {
  uint8_t head[16];
  if (!source.readAt(0, head, sizeof head)) return Container::Other;
  if (std::memcmp(head, "RIFF", 4) == 0) return Container::Riff;
  if (std::memcmp(head, "RIFX", 4) == 0) return Container::Rifx;
  if (std::memcmp(head, "RF64", 4) == 0) return Container::Rf64;
  if (std::memcmp(head, "FORM", 4) == 0) return Container::Aiff;
  if (std::memcmp(head, kWave64Riff, sizeof kWave64Riff) == 0) return Container::Wave64;
  return Container::Other;
}

std::string bytes(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

class ChunkWalk {
 public:
  ChunkWalk(ByteSource& source, Container container) : source_(source), container_(container) {}

  // False at the end of the file (or of what can be read of it).
  bool next(Chunk& chunk, std::string& reason) {
    const bool wave64 = container_ == Container::Wave64;
    uint8_t header[24];
    const size_t headerSize = wave64 ? kWave64HeaderSize : 8;
    if (!source_.readAt(position_, header, headerSize)) return false;
    chunk.id.assign(reinterpret_cast<const char*>(header), 4);
    if (wave64) {
      const uint64_t declared = readLittle(header + 16, 8);
      if (declared < kWave64HeaderSize) {
        reason = "Wave64 chunk of " + bytes(declared) + " is shorter than its 24-byte header";
        return false;
      }
      if (std::memcmp(header + 4, kWave64GuidTail, sizeof kWave64GuidTail) != 0) chunk.id.clear();
      chunk.size = declared - kWave64HeaderSize;
    } else {
      const bool bigEndian = container_ == Container::Rifx || container_ == Container::Aiff;
      chunk.size = bigEndian ? readBig(header + 4, 4) : readLittle(header + 4, 4);
    }
    chunk.bodyStart = position_ + headerSize;
    return true;
  }

  // Moves past a chunk's body and its padding, as the decoder does (it
  // pads no AIFF "COMM" chunk).
  void skip(const Chunk& chunk) {
    uint64_t padding = container_ == Container::Wave64 ? chunk.size % 8 : chunk.size % 2;
    if (container_ == Container::Aiff && chunk.id == "COMM") padding = 0;
    position_ = chunk.bodyStart + chunk.size + padding;
  }

  void startAt(uint64_t position) { position_ = position; }

 private:
  ByteSource& source_;
  Container container_;
  uint64_t position_ = 0;
};

// The decoder reads 16 bytes of fields whatever the chunk's size, then, when
// the chunk is longer, the extension's size and the extension, and seeks by
// what is left (backwards when the chunk is shorter than that).
bool fmtFits(ByteSource& source, const Chunk& chunk, Container container, std::string& reason) {
  if (chunk.size < kFmtFields) {
    reason = "\"fmt \" chunk of " + bytes(chunk.size) + " is shorter than its fields (16 bytes)";
    return false;
  }
  if (chunk.size == kFmtFields) return true;
  uint8_t extension[2];
  if (!source.readAt(chunk.bodyStart + kFmtFields, extension, sizeof extension)) return true;
  const uint64_t extensionSize = container == Container::Rifx ? readBig(extension, 2) : readLittle(extension, 2);
  const uint64_t needed = kFmtFields + kFmtExtensionSize + extensionSize;
  if (chunk.size >= needed) return true;
  reason =
      "\"fmt \" chunk of " + bytes(chunk.size) + " is shorter than its fields and extension (" + bytes(needed) + ")";
  return false;
}

bool atLeast(const Chunk& chunk, uint64_t needed, const char* what, std::string& reason) {
  if (chunk.size >= needed) return true;
  reason = "\"" + chunk.id + "\" chunk of " + bytes(chunk.size) + " is shorter than its " + what + " (" +
           bytes(needed) + ")";
  return false;
}

}  // namespace

bool wavChunksFit(ByteSource& source, std::string& reason) {
  const Container container = containerOf(source);
  if (container == Container::Other) return true;
  ChunkWalk walk(source, container);
  // Past the container's own header: name, size and form (a GUID in Wave64).
  walk.startAt(container == Container::Wave64 ? 40 : 12);
  Chunk chunk;
  bool first = true;
  while (walk.next(chunk, reason)) {
    if (container == Container::Rf64 && first && chunk.id == "ds64" &&
        !atLeast(chunk, 24, "three 64-bit sizes", reason)) {
      return false;
    }
    first = false;
    const bool riffFamily = container != Container::Aiff;
    if (riffFamily && chunk.id == "fmt " && !fmtFits(source, chunk, container, reason)) return false;
    // The decoder reads no sample count from an RF64 "fact" chunk.
    if (riffFamily && container != Container::Rf64 && chunk.id == "fact" &&
        !atLeast(chunk, container == Container::Wave64 ? 8 : 4, "sample count", reason)) {
      return false;
    }
    // The decoder stops at the data; in AIFF it reads on past the sound data.
    if (riffFamily && chunk.id == "data") return true;
    if (container == Container::Aiff && chunk.id == "SSND" && !atLeast(chunk, 8, "offset and block size", reason)) {
      return false;
    }
    walk.skip(chunk);
  }
  return reason.empty();
}

}  // namespace whisper_utils
