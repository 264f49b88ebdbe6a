// Model bytes in: the Whisper and VAD checks must never crash, and whatever
// a check accepts, whisper.cpp must load and run (under the same sanitizers),
// since the module hands exactly those files to the library. The library runs
// in a child process, so that an abort of its own (a GGML_ASSERT) counts as
// a crash of this target instead of ending the run without an artifact.
// Weights and filter values cannot make the library abort, so a file is run
// once per structure: its header, its vocabulary's token lengths and blank
// token, and its tensor headers.
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/byte_source.h"
#include "model/model_file_check.h"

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

uint32_t u32At(const uint8_t* data, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

// The bytes of the tensor directory that starts at `offset`, less the
// tensors' data (a file the check accepted holds f32, f16 or quantized data
// whose sizes the check verified, so the walk only needs each header's
// element count and type size).
void appendTensorHeaders(const uint8_t* data, size_t size, size_t offset, std::string& key) {
  while (offset + 12 <= size) {
    const uint32_t dims = u32At(data, offset);
    const uint32_t nameLength = u32At(data, offset + 4);
    const ggml_type type = static_cast<ggml_type>(u32At(data, offset + 8));
    size_t bytes = ggml_type_size(type);
    const size_t headerSize = 12 + 4 * size_t(dims) + nameLength;
    for (uint32_t i = 0; i < dims; ++i) bytes *= u32At(data, offset + 12 + 4 * i);
    bytes /= size_t(ggml_blck_size(type));
    key.append(reinterpret_cast<const char*>(data + offset), headerSize);
    offset += headerSize + bytes;
  }
}

// A Whisper file's structure: its hyper-parameters, its token lengths, where
// its blank token is, and its tensor headers.
std::string whisperStructure(const uint8_t* data, size_t size) {
  std::string key(reinterpret_cast<const char*>(data), 4 + 11 * 4);
  size_t offset = 4 + 11 * 4;
  offset += 8 + size_t(u32At(data, offset)) * u32At(data, offset + 4) * 4;
  const uint32_t tokens = u32At(data, offset);
  offset += 4;
  for (uint32_t i = 0; i < tokens; ++i) {
    const uint32_t length = u32At(data, offset);
    key.append(reinterpret_cast<const char*>(data + offset), 4);
    if (length == 1 && data[offset + 4] == ' ') key += "blank" + std::to_string(i);
    offset += 4 + length;
  }
  appendTensorHeaders(data, size, offset, key);
  return key;
}

// A VAD file's structure: its fixed header and its tensor headers.
std::string vadStructure(const uint8_t* data, size_t size) {
  const size_t directory = 8 + u32At(data, 4) + 22 * 4;
  std::string key(reinterpret_cast<const char*>(data), directory);
  appendTensorHeaders(data, size, directory, key);
  return key;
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
  const whisper_utils::ModelCheck whisperCheck = whisper_utils::checkWhisperModel(whisperSource);
  const whisper_utils::ModelCheck vadCheck = whisper_utils::checkVadModel(vadSource);
  const bool whisper = whisperCheck.loadable;
  const bool vad = vadCheck.loadable;
  if (whisper && vad) std::abort();
  // Every refusal says why; an acceptance never does.
  if (whisperCheck.reason.empty() != whisper || vadCheck.reason.empty() != vad) std::abort();
  static std::unordered_set<std::string> structuresRun;
  if (whisper && structuresRun.insert(whisperStructure(data, size)).second) {
    expectRuns("Whisper", runWhisper, data, size);
  }
  if (vad && structuresRun.insert(vadStructure(data, size)).second) expectRuns("VAD", runVad, data, size);
  return 0;
}
