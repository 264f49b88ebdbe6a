// The Vulkan loader on Windows: vulkan-1.dll, which GPU drivers install in the
// system folder. The application's folder and the system folders are
// searched, never the current directory or PATH.
#include <windows.h>

#include "vulkan/loader.h"

namespace platform {

VulkanFunction vulkanLoaderFunction(const char* name) {
  static const HMODULE loader = LoadLibraryExA("vulkan-1.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!loader) return nullptr;
  return reinterpret_cast<VulkanFunction>(GetProcAddress(loader, name));
}

}  // namespace platform
