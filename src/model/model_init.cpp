#include "model/model_init.h"

#include "model/backends.h"
#include "model/byte_source.h"
#include "model/model_file_check.h"
#include "model/stdio_model_loader.h"

namespace whisper_utils {
namespace {

constexpr char kLibraryRefused[] = "was refused by the library (its log says why)";
constexpr char kNoCpuBackend[] = "cannot be run: none of ggml's CPU backend libraries beside the module loads";

// The checked file, rewound for the library; null with `reason` set otherwise.
template <typename Check>
std::FILE* checkedFile(FileByteSource& source, Check check, std::string& reason) {
  reason = source.openFailure();
  if (!reason.empty()) return nullptr;
  ModelCheck verdict = check(source);
  if (!verdict.loadable) {
    reason = std::move(verdict.reason);
    return nullptr;
  }
  std::FILE* file = source.rewound();
  if (!file) reason = "cannot be read";
  return file;
}

}  // namespace

whisper_context* loadWhisperModel(const std::string& path, whisper_context_params params, std::string& reason) {
  if (!loadBackendsOnce()) {
    reason = kNoCpuBackend;
    return nullptr;
  }
  FileByteSource source(path);
  std::FILE* file = checkedFile(source, checkWhisperModel, reason);
  if (!file) return nullptr;
  whisper_model_loader loader = stdioModelLoader(file);
  if (params.use_gpu) registerGpuBackends();
  auto reading = readingDeviceList();
  whisper_context* ctx = whisper_init_with_params(&loader, params);
  if (!ctx) reason = kLibraryRefused;
  return ctx;
}

whisper_vad_context* loadVadModel(const std::string& path, whisper_vad_context_params params, std::string& reason) {
  if (!loadBackendsOnce()) {
    reason = kNoCpuBackend;
    return nullptr;
  }
  FileByteSource source(path);
  std::FILE* file = checkedFile(source, checkVadModel, reason);
  if (!file) return nullptr;
  whisper_model_loader loader = stdioModelLoader(file);
  auto reading = readingDeviceList();
  whisper_vad_context* ctx = whisper_vad_init_with_params(&loader, params);
  if (!ctx) reason = kLibraryRefused;
  return ctx;
}

}  // namespace whisper_utils
