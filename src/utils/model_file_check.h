#pragma once
#include <string>

namespace whisper_utils {

// Reads a model file's header (and its tensor directory) before the library
// sees it: true only for a file the library can load without crashing and
// that holds the model its header announces.
bool isLoadableWhisperModel(const std::string& path);
bool isLoadableVadModel(const std::string& path);

}  // namespace whisper_utils
