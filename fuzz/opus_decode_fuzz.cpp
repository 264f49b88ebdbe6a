// Opus bytes in, samples or the documented failure out: Ogg Opus (opusfile)
// or, built with FUZZ_WEBM, WebM/Matroska Opus (the module's Matroska
// reader and libopus) must never crash or hang, whatever the bytes. Inputs
// that stop looking like either go the decoders' usual way; ffmpeg is kept
// out (WHISPER_NAPI_FFMPEG names no program), so no input starts a process.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "audio/common_whisper.h"

namespace {

#ifdef FUZZ_WEBM
constexpr const char* kFormat = "webm";
#else
constexpr const char* kFormat = "opus";
#endif

std::string inputPath() {
  const std::string name = std::string("opus_decode_fuzz_") + std::to_string(getpid()) + "." + kFormat;
  return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("WHISPER_NAPI_FFMPEG", "/nonexistent/ffmpeg", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = inputPath();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  try {
    whisper_utils::loadAudioFile(path);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) != "Failed to load audio file: " + path) std::abort();
  }
  return 0;
}
