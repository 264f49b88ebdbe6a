#pragma once
#include "utils/byte_source.h"

#include <string>

namespace whisper_utils {

// Reads a model file's header and tensor directory before the library sees
// it: true only for a file the library can load without crashing and that
// holds every tensor its header announces, with its data. `path` is UTF-8.
bool isLoadableWhisperModel(const std::string& path);
bool isLoadableVadModel(const std::string& path);

// The same checks over any source of a model file's bytes.
bool isLoadableWhisperModel(ByteSource& source);
bool isLoadableVadModel(ByteSource& source);

}  // namespace whisper_utils
