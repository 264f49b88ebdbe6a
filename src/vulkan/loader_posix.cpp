// The Vulkan loader on POSIX systems: libvulkan.so.1, found by the dynamic
// linker's normal search.
#include <dlfcn.h>

#include "vulkan/loader.h"

namespace platform {

VulkanFunction vulkanLoaderFunction(const char* name) {
  static void* const loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!loader) return nullptr;
  return reinterpret_cast<VulkanFunction>(dlsym(loader, name));
}

}  // namespace platform
