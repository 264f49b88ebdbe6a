#pragma once
#include <string>

#include "model/byte_source.h"

namespace whisper_utils {

// The name of a container or codec that the module's own decoders do not
// read but ffmpeg does ("MP4/M4A", "AAC (ADTS)", "AMR", ...), told from the
// first bytes; empty for anything else. `matroskaCodec` is the codec of a
// WebM/Matroska file that holds no Opus, as its reader found it.
std::string otherFormatName(ByteSource& source, const std::string& matroskaCodec);

}  // namespace whisper_utils
