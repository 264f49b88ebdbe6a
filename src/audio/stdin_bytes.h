#pragma once
#include <cstdint>
#include <vector>

namespace whisper_utils {

// Reads standard input to its end, switched to binary mode on platforms that
// distinguish text and binary streams (the switch stays in force).
std::vector<uint8_t> readStandardInput();

}  // namespace whisper_utils
