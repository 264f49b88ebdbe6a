/*
 * hardware_concurrency may return 0 when the count is unknown; that becomes 1.
 */
#include "utils/processor_count.h"

#include <algorithm>
#include <thread>

namespace whisper_utils {

int32_t processorCount() { return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace whisper_utils
