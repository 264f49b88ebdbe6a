/*
 * Adds the Vulkan backend to ggml's device list at most once, under a lock that model loads share.
 */
#include "model/gpu_backends.h"

#include <ggml-backend.h>

#include <cstdlib>

#ifdef GGML_USE_VULKAN
#include <ggml-vulkan.h>
#endif

namespace whisper_utils {
namespace {

std::shared_mutex& deviceListMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

}  // namespace

void registerGpuBackends() {
#ifdef GGML_USE_VULKAN
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("GGML_DISABLE_VULKAN")) return;
    ggml_backend_reg_t vulkan = ggml_backend_vk_reg();
    if (!vulkan) return;
    // Taken after the backend is obtained, so loads are held up just for the list change.
    std::unique_lock<std::shared_mutex> writing(deviceListMutex());
    ggml_backend_register(vulkan);
  });
#endif
}

std::shared_lock<std::shared_mutex> readingDeviceList() {
  return std::shared_lock<std::shared_mutex>(deviceListMutex());
}

}  // namespace whisper_utils
