#include "audio/vorbis_comment_check.h"

#include <cstdint>
#include <string>

#include "model/byte_source.h"

namespace whisper_utils {
namespace {

constexpr size_t kPageHeaderSize = 27;
constexpr size_t kSerialOffset = 14;
constexpr size_t kSegmentCountOffset = 26;
// A lacing value below this ends a packet.
constexpr unsigned char kFullSegment = 255;

uint32_t littleEndian32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

bool readPageHeader(BoundedReader& reader, uint32_t& serial, std::string& lacing) {
  std::string header;
  if (!reader.readString(kPageHeaderSize, header) || header.compare(0, 4, "OggS") != 0) return false;
  serial = littleEndian32(header, kSerialOffset);
  return reader.readString(static_cast<unsigned char>(header[kSegmentCountOffset]), lacing);
}

// The second packet of the first logical stream: a Vorbis stream's comment header.
bool readSecondPacket(ByteSource& source, std::string& packet) {
  BoundedReader reader(source);
  uint32_t firstSerial = 0;
  int packetIndex = 0;
  for (bool firstPage = true;; firstPage = false) {
    uint32_t serial = 0;
    std::string lacing;
    if (!readPageHeader(reader, serial, lacing)) return false;
    if (firstPage) firstSerial = serial;
    for (unsigned char length : lacing) {
      std::string segment;
      if (!reader.readString(length, segment)) return false;
      if (serial != firstSerial) continue;
      if (packetIndex == 1) packet += segment;
      if (length < kFullSegment && ++packetIndex == 2) return true;
    }
  }
}

bool commentsFit(const std::string& packet) {
  MemoryByteSource source(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
  BoundedReader reader(source);
  std::string kind;
  // Not a comment header: the decoder refuses it before allocating anything.
  if (!reader.readString(7, kind) || kind != "\x03vorbis") return true;
  uint32_t length = 0;
  uint32_t count = 0;
  if (!reader.readU32(length) || !reader.skip(length) || !reader.readU32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!reader.readU32(length) || !reader.skip(length)) return false;
  }
  return true;
}

// True when the first packet is a Vorbis identification header.
bool startsVorbis(ByteSource& source) {
  unsigned char segments = 0;
  char kind[7];
  return source.readAt(kSegmentCountOffset, &segments, 1) &&
         source.readAt(kPageHeaderSize + segments, kind, sizeof kind) && std::string(kind, 7) == "\x01vorbis";
}

}  // namespace

bool vorbisCommentsFit(ByteSource& source) {
  char capture[4];
  if (!source.readAt(0, capture, sizeof capture) || std::string(capture, 4) != "OggS") return true;
  // Ogg holding Opus or another codec is for the other decoders to judge.
  if (!startsVorbis(source)) return true;
  std::string packet;
  return readSecondPacket(source, packet) && commentsFit(packet);
}

}  // namespace whisper_utils
