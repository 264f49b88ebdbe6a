#pragma once
// Loads the library's models from files named by UTF-8 paths, whatever
// characters the names hold, ggml's backends loaded first (utils/backends.h).
#include <whisper.h>

#include <string>

namespace whisper_utils {

whisper_context* initWhisperFromFile(const std::string& path, whisper_context_params params);
whisper_vad_context* initVadFromFile(const std::string& path, whisper_vad_context_params params);

}  // namespace whisper_utils
