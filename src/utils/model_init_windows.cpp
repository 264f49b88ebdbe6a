// The library would open the file with a narrow name, read in the ANSI code
// page: the module opens it by its UTF-16 name and hands the library a reader.
#include "utils/model_init.h"

#include <memory>

#include "platform/file_paths.h"
#include "utils/gpu_backends.h"
#include "utils/stdio_model_loader.h"

namespace whisper_utils {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File open(const std::string& path) { return File(platform::openForReading(path), std::fclose); }

}  // namespace

whisper_context* initWhisperFromFile(const std::string& path, whisper_context_params params) {
  if (params.use_gpu) registerGpuBackends();
  auto reading = readingDeviceList();
  File file = open(path);
  if (!file) return nullptr;
  whisper_model_loader loader = stdioModelLoader(file.get());
  return whisper_init_with_params(&loader, params);
}

whisper_vad_context* initVadFromFile(const std::string& path, whisper_vad_context_params params) {
  auto reading = readingDeviceList();
  File file = open(path);
  if (!file) return nullptr;
  whisper_model_loader loader = stdioModelLoader(file.get());
  return whisper_vad_init_with_params(&loader, params);
}

}  // namespace whisper_utils
