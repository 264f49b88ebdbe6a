// Model bytes in: the Whisper and VAD checks must never crash, and whatever
// a check accepts, whisper.cpp must load and run (under the same sanitizers),
// since the module hands exactly those files to the library. The library runs
// in a child process, so that an abort of its own (a GGML_ASSERT) counts as
// a crash of this target instead of ending the run without an artifact.
#include "utils/memory_byte_source.h"
#include "utils/model_file_check.h"

#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void quiet(ggml_log_level, const char*, void*) {}

constexpr int kRefused = 3;
constexpr int kFailedToRun = 4;

// One window's encoder pass over a second of silence and one decoder step
// build and run every graph the library makes for a transcription.
int runWhisper(const uint8_t* data, size_t size) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_buffer_with_params(const_cast<uint8_t*>(data), size, params);
  if (!ctx) return kRefused;
  const std::vector<float> silence(WHISPER_SAMPLE_RATE, 0.0f);
  const whisper_token start = whisper_token_sot(ctx);
  const bool ran = whisper_pcm_to_mel(ctx, silence.data(), int(silence.size()), 1) == 0 &&
                   whisper_encode(ctx, 0, 1) == 0 && whisper_decode(ctx, &start, 1, 0, 1) == 0;
  whisper_free(ctx);
  return ran ? 0 : kFailedToRun;
}

// The library reads VAD models through a file or a loader; a file is simplest.
int runVad(const uint8_t* data, size_t size) {
  const std::string name = "model_check_fuzz_" + std::to_string(getpid()) + ".bin";
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;
  params.use_gpu = false;
  whisper_vad_context* ctx = whisper_vad_init_from_file_with_params(path.c_str(), params);
  std::remove(path.c_str());
  if (!ctx) return kRefused;
  std::vector<float> silence(WHISPER_SAMPLE_RATE, 0.0f);
  const bool ran = whisper_vad_detect_speech(ctx, silence.data(), int(silence.size()));
  whisper_vad_free(ctx);
  return ran ? 0 : kFailedToRun;
}

void expectRuns(const char* kind, int (*run)(const uint8_t*, size_t), const uint8_t* data, size_t size) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) _exit(run(data, size));
  int status = 0;
  if (waitpid(child, &status, 0) != child) std::abort();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "the %s check accepted a file on which whisper.cpp dies of signal %d\n", kind,
                 WTERMSIG(status));
  } else if (WEXITSTATUS(status) == kRefused) {
    std::fprintf(stderr, "the %s check accepted a file whisper.cpp does not load\n", kind);
  } else {
    std::fprintf(stderr, "the %s check accepted a file whisper.cpp fails to run (exit status %d)\n", kind,
                 WEXITSTATUS(status));
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  whisper_log_set(quiet, nullptr);
  // ggml's abort handler would fork a debugger to print a backtrace.
  setenv("GGML_NO_BACKTRACE", "1", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  whisper_utils::MemoryByteSource whisperSource(data, size);
  whisper_utils::MemoryByteSource vadSource(data, size);
  const bool whisper = whisper_utils::checkWhisperModel(whisperSource).loadable;
  const bool vad = whisper_utils::checkVadModel(vadSource).loadable;
  if (whisper && vad) std::abort();
  if (whisper) expectRuns("Whisper", runWhisper, data, size);
  if (vad) expectRuns("VAD", runVad, data, size);
  return 0;
}
