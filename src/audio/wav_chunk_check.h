#pragma once
#include <string>

#include "model/byte_source.h"

namespace whisper_utils {

// miniaudio's WAV decoder (dr_wav, which also reads RF64, Sony Wave64 and
// AIFF) subtracts the fixed part of a chunk from the size the chunk declares
// without checking it: a Wave64 chunk under its 24-byte header, a "fact"
// chunk under its sample count, an RF64 "ds64" chunk under its three sizes,
// an AIFF "SSND" chunk under its offset and block size wrap around to
// 2^64 - n and the decoder seeks forward 2^31 - 1 bytes at a time, for ever
// on a file; a "fmt " chunk shorter than its own fields makes it seek
// backwards. False, with `reason` set, for bytes of such a container that
// hold such a chunk before the decoder would stop reading chunks; true for
// anything else, which the decoders judge themselves.
bool wavChunksFit(ByteSource& source, std::string& reason);

}  // namespace whisper_utils
