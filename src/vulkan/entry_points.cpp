// The three Vulkan functions that ggml's Vulkan backend calls directly; it
// reaches every other one through vkGetInstanceProcAddr. They forward to the
// system's Vulkan loader. Without one, vkGetInstanceProcAddr hands out the
// global commands of a loader that finds no driver, so ggml registers no
// Vulkan device and everything runs on the CPU.
#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <cstring>

#include "vulkan/loader.h"

namespace {

template <typename Function>
Function loaderFunction(const char* name) {
  return reinterpret_cast<Function>(platform::vulkanLoaderFunction(name));
}

VKAPI_ATTR VkResult VKAPI_CALL noDriverEnumerateInstanceVersion(uint32_t* apiVersion) {
  *apiVersion = VK_API_VERSION_1_3;
  return VK_SUCCESS;
}

// The extension a Vulkan loader offers by itself, driver or not (ggml warns
// when it is missing).
VKAPI_ATTR VkResult VKAPI_CALL noDriverEnumerateInstanceExtensionProperties(const char* layerName, uint32_t* count,
                                                                            VkExtensionProperties* properties) {
  if (layerName) {
    *count = 0;
    return VK_ERROR_LAYER_NOT_PRESENT;
  }
  static const VkExtensionProperties loaderOwn[] = {
      {VK_EXT_DEBUG_UTILS_EXTENSION_NAME, VK_EXT_DEBUG_UTILS_SPEC_VERSION}};
  const uint32_t available = 1;
  if (!properties) {
    *count = available;
    return VK_SUCCESS;
  }
  const uint32_t written = std::min(*count, available);
  std::copy(loaderOwn, loaderOwn + written, properties);
  *count = written;
  return written < available ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL noDriverEnumerateInstanceLayerProperties(uint32_t* count, VkLayerProperties*) {
  *count = 0;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL noDriverCreateInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*,
                                                      VkInstance*) {
  return VK_ERROR_INCOMPATIBLE_DRIVER;
}

PFN_vkVoidFunction noDriverGlobalCommand(const char* name) {
  struct Command {
    const char* name;
    PFN_vkVoidFunction function;
  };
  static const Command commands[] = {
      {"vkEnumerateInstanceVersion", reinterpret_cast<PFN_vkVoidFunction>(&noDriverEnumerateInstanceVersion)},
      {"vkEnumerateInstanceExtensionProperties",
       reinterpret_cast<PFN_vkVoidFunction>(&noDriverEnumerateInstanceExtensionProperties)},
      {"vkEnumerateInstanceLayerProperties",
       reinterpret_cast<PFN_vkVoidFunction>(&noDriverEnumerateInstanceLayerProperties)},
      {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&noDriverCreateInstance)},
  };
  for (const Command& command : commands) {
    if (std::strcmp(command.name, name) == 0) return command.function;
  }
  return nullptr;
}

}  // namespace

extern "C" {

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  static const auto loaded = loaderFunction<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
  if (loaded) return loaded(instance, name);
  if (instance != VK_NULL_HANDLE || !name) return nullptr;
  return noDriverGlobalCommand(name);
}

// Only reachable through an instance, which exists only with a loader.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures2(VkPhysicalDevice device, VkPhysicalDeviceFeatures2* features) {
  static const auto loaded = loaderFunction<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2");
  if (loaded) loaded(device, features);
}

VKAPI_ATTR void VKAPI_CALL vkCmdCopyBuffer(VkCommandBuffer commandBuffer, VkBuffer source, VkBuffer destination,
                                           uint32_t regionCount, const VkBufferCopy* regions) {
  static const auto loaded = loaderFunction<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer");
  if (loaded) loaded(commandBuffer, source, destination, regionCount, regions);
}

}  // extern "C"
