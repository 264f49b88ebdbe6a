// Audio bytes in, samples or the documented failure out: the file decoder
// (WAV, FLAC, MP3, Ogg Vorbis through miniaudio) and the 16-bit PCM
// conversion must never crash, whatever the bytes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "audio/common_whisper.h"
#include "audio/pcm_convert.h"

namespace {

std::string inputPath() {
  const std::string name = "audio_decode_fuzz_" + std::to_string(getpid()) + ".bin";
  return (std::filesystem::temp_directory_path() / name).string();
}

void decodeFile(const uint8_t* data, size_t size) {
  const std::string path = inputPath();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  try {
    whisper_utils::loadAudioFile(path);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) != "Failed to load audio file: " + path) std::abort();
  }
}

void convertPcm(const uint8_t* data, size_t size) {
  try {
    if (whisper_utils::convertPcm16ToFloat(data, size).size() != size / 2) std::abort();
  } catch (const std::runtime_error&) {
    if (size % 2 == 0) std::abort();
  }
}

}  // namespace

// Formats for ffmpeg are refused without starting a process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("WHISPER_NAPI_FFMPEG", "/nonexistent/ffmpeg", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeFile(data, size);
  convertPcm(data, size);
  return 0;
}
