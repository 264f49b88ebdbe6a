// Model bytes in: the Whisper and VAD checks must never crash, and whatever
// a check accepts, whisper.cpp must load (under the same sanitizers), since
// the module hands exactly those files to the library.
#include "utils/memory_byte_source.h"
#include "utils/model_file_check.h"

#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void quiet(ggml_log_level, const char*, void*) {}

[[noreturn]] void refusedByLibrary(const char* kind) {
  std::fprintf(stderr, "the %s check accepted a file whisper.cpp does not load\n", kind);
  std::abort();
}

void expectWhisperLoads(const uint8_t* data, size_t size) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_buffer_with_params(const_cast<uint8_t*>(data), size, params);
  if (!ctx) refusedByLibrary("Whisper");
  whisper_free(ctx);
}

// The library reads VAD models from files only.
void expectVadLoads(const uint8_t* data, size_t size) {
  const std::string name = "model_check_fuzz_" + std::to_string(getpid()) + ".bin";
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;
  whisper_vad_context* ctx = whisper_vad_init_from_file_with_params(path.c_str(), params);
  std::remove(path.c_str());
  if (!ctx) refusedByLibrary("VAD");
  whisper_vad_free(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  whisper_log_set(quiet, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  whisper_utils::MemoryByteSource whisperSource(data, size);
  whisper_utils::MemoryByteSource vadSource(data, size);
  const bool whisper = whisper_utils::isLoadableWhisperModel(whisperSource);
  const bool vad = whisper_utils::isLoadableVadModel(vadSource);
  if (whisper && vad) std::abort();
  // Asking for the reason changes no verdict, and every refusal has one.
  std::string whisperReason;
  std::string vadReason;
  if (whisper_utils::isLoadableWhisperModel(whisperSource, &whisperReason) != whisper ||
      whisperReason.empty() != whisper) {
    std::abort();
  }
  if (whisper_utils::isLoadableVadModel(vadSource, &vadReason) != vad || vadReason.empty() != vad) std::abort();
  if (whisper) expectWhisperLoads(data, size);
  if (vad) expectVadLoads(data, size);
  return 0;
}
