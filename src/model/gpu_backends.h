#pragma once
// ggml's GPU backend (Vulkan) is registered by the first model load that asks
// for a GPU, not by ggml's backend registry at its first use: registering it
// opens the Vulkan loader and every installed driver and asks them for their
// devices, which costs tens of milliseconds and, with a CPU driver such as
// llvmpipe, tens of MiB of memory, in every process, also when every model
// stays on the CPU. The module's build leaves the registry without it (see
// cmake/vulkan.cmake).
#include <mutex>
#include <shared_mutex>

namespace whisper_utils {

// Registers the GPU backends once per process (unless GGML_DISABLE_VULKAN is
// set, which ggml's registry honours too). Call before loading a model that
// may use a GPU.
void registerGpuBackends();

// Held by every library call that reads ggml's device list (the model
// loads), so that a registration never changes the list under it.
std::shared_lock<std::shared_mutex> readingDeviceList();

}  // namespace whisper_utils
