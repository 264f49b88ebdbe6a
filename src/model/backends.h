#pragma once
// ggml's compute backends. A portable build has them as libraries of their own
// in the module's folder (the CPU backend in one library per x86-64 feature
// level); they are loaded once, before the first model, ggml choosing the CPU
// variant that fits the processor; the GPU backend's library is among them,
// so there it is registered at the first model load, not only by a model
// that asks for a GPU (model/gpu_backends.h). In other builds they are linked
// into the module and this does nothing.

namespace whisper_utils {

void loadBackendsOnce();

}  // namespace whisper_utils
