/*
 * Names an audio container or codec from a few bytes of the source. A codec already found by the
 * Matroska reader decides at once; otherwise the fixed signatures are tried in table order, then
 * two bit-level checks for formats without such a string. An empty result means unrecognised or
 * unreadable.
 */
#include "ffmpeg/other_formats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace whisper_utils {
namespace {

struct Signature {
  size_t offset;
  const char* bytes;
  // Given explicitly because the bytes may include zeros, at which strlen would stop.
  size_t length;
  const char* name;
};

// Fixed byte strings at fixed offsets.
const Signature kSignatures[] = {
    {4, "ftyp", 4, "MP4/M4A"},
    {0, "#!AMR", 5, "AMR"},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8, "ASF/WMA"},
    {0, "caff", 4, "Core Audio (CAF)"},
    {0, "FLV", 3, "FLV"},
    {0, "wvpk", 4, "WavPack"},
    {0, "MAC ", 4, "Monkey's Audio (APE)"},
    {0, "TTA1", 4, "TTA"},
    {0, "MPCK", 4, "Musepack"},
    {0, ".snd", 4, "Sun/NeXT audio (AU)"},
    {0, ".RMF", 4, "RealMedia"},
    {0, "\x00\x00\x01\xBA", 4, "MPEG program stream"},
    {0, "\x0B\x77", 2, "AC-3"},
    {8, "AVI ", 4, "AVI"},
    {8, "AIFC", 4, "AIFF-C"},
    {0, "OggS", 4, "Ogg (neither Vorbis nor Opus)"},
};

}  // namespace

std::string otherFormatName(ByteSource& source, const std::string& matroskaCodec) {
  if (!matroskaCodec.empty()) {
    return matroskaCodec == "no audio track" ? "WebM/Matroska without an audio track"
                                             : "WebM/Matroska audio (" + matroskaCodec + ")";
  }
  uint8_t head[16] = {};
  // A source shorter than 16 bytes is read only as far as it goes.
  const size_t got = static_cast<size_t>(std::min<uint64_t>(source.size(), sizeof head));
  if (!source.readAt(0, head, got)) return "";
  for (const Signature& signature : kSignatures) {
    // A signature must lie wholly within the bytes read: "AVI " at offset 8 needs 12 of them.
    if (got >= signature.offset + signature.length &&
        std::memcmp(head + signature.offset, signature.bytes, signature.length) == 0) {
      return signature.name;
    }
  }
  // An ADTS frame header: a 12-bit sync word and MPEG layer 0 (MP3 has 1).
  if (got >= 2 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0) return "AAC (ADTS)";
  // An MPEG transport stream: a sync byte every 188 bytes.
  uint8_t second = 0;
  // One 0x47 is just the letter G, so a second is required one packet later.
  if (got >= 1 && head[0] == 0x47 && source.readAt(188, &second, 1) && second == 0x47) {
    return "MPEG transport stream";
  }
  return "";
}

}  // namespace whisper_utils
