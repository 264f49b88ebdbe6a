#pragma once
// The system's Vulkan loader ("vulkan-1.dll" on Windows, "libvulkan.so.1"
// elsewhere), opened at run time on first use instead of being a load-time
// dependency: the module then loads on machines without any Vulkan driver.

namespace platform {

using VulkanFunction = void (*)();

// The loader's export `name`, or null when no loader is installed or it lacks
// the name. The loader is opened once and never closed.
VulkanFunction vulkanLoaderFunction(const char* name);

}  // namespace platform
