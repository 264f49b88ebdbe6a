#pragma once
#include "utils/byte_source.h"

#include <string>

namespace whisper_utils {

// Reads a model file's header and tensor directory before the library sees
// it: true only for a file the library can load without crashing and that
// holds every tensor its header announces, with its data. `path` is UTF-8.
// When false, `reason` (if given) receives why, in words ("no such file",
// "is a VAD model, not a Whisper model", "truncated: ...").
bool isLoadableWhisperModel(const std::string& path, std::string* reason = nullptr);
bool isLoadableVadModel(const std::string& path, std::string* reason = nullptr);

// The same checks over any source of a model file's bytes.
bool isLoadableWhisperModel(ByteSource& source, std::string* reason = nullptr);
bool isLoadableVadModel(ByteSource& source, std::string* reason = nullptr);

}  // namespace whisper_utils
