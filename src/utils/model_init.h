#pragma once
// Loads the library's models from files named by UTF-8 paths, whatever
// characters the names hold. A Whisper model that may use a GPU registers
// ggml's GPU backends first (utils/gpu_backends.h).
#include <whisper.h>

#include <string>

namespace whisper_utils {

whisper_context* initWhisperFromFile(const std::string& path, whisper_context_params params);
whisper_vad_context* initVadFromFile(const std::string& path, whisper_vad_context_params params);

}  // namespace whisper_utils
