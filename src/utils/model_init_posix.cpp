// POSIX file functions take UTF-8 names: the library opens the file itself.
#include "utils/model_init.h"

#include "utils/gpu_backends.h"

namespace whisper_utils {

whisper_context* initWhisperFromFile(const std::string& path, whisper_context_params params) {
  if (params.use_gpu) registerGpuBackends();
  auto reading = readingDeviceList();
  return whisper_init_from_file_with_params(path.c_str(), params);
}

whisper_vad_context* initVadFromFile(const std::string& path, whisper_vad_context_params params) {
  auto reading = readingDeviceList();
  return whisper_vad_init_from_file_with_params(path.c_str(), params);
}

}  // namespace whisper_utils
