#pragma once
// ggml's compute backends, set up as models need them.
//
// The CPU backend is there before the first model: linked into the module, or
// in a portable build loaded from the module's folder, which holds it in one
// library per x86-64 feature level; the variant that scores best on this
// processor is loaded, once.
//
// The GPU backend (Vulkan) is registered by the first model load that asks
// for a GPU, not before: registering it opens the Vulkan loader and every
// installed driver and asks them for their devices, which costs tens of
// milliseconds and, with a CPU driver such as llvmpipe, tens of MiB of memory,
// in every process, also when every model stays on the CPU. A source build
// keeps it out of ggml's registry (see cmake/vulkan.cmake); a portable build
// loads its library only then.
#include <mutex>
#include <shared_mutex>

namespace whisper_utils {

// Call before every model load. False when ggml has no CPU backend: a
// portable build whose CPU libraries are missing or none of them loads.
bool loadBackendsOnce();

// Registers the GPU backends once per process (unless GGML_DISABLE_VULKAN is
// set, which ggml's registry honours too). Call before loading a model that
// may use a GPU.
void registerGpuBackends();

// Held by every library call that reads ggml's device list (the model
// loads), so that a registration never changes the list under it.
std::shared_lock<std::shared_mutex> readingDeviceList();

}  // namespace whisper_utils
