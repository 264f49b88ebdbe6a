#include <windows.h>

#include <algorithm>
#include <bitset>
#include <thread>

#include "platform/processor_count.h"

namespace platform {

int32_t usableProcessorCount() {
  int32_t count = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  DWORD_PTR processMask = 0, systemMask = 0;
  // Both masks are 0 for a process with threads in several processor groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
    count = std::min(count, static_cast<int32_t>(std::bitset<sizeof(DWORD_PTR) * 8>(processMask).count()));
  }
  return count;
}

}  // namespace platform
