#pragma once
#include <cstdint>

namespace whisper_utils {

// The processors the system reports, at least 1. ggml's workers spin while
// they wait, so a thread past this count only slows the others down, and a
// count far past it makes the library start threads until the process dies.
int32_t processorCount();

}  // namespace whisper_utils
