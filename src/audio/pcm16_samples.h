#pragma once
#include <cstddef>
#include <cstdint>

namespace whisper_utils {

// Writes count little-endian signed 16-bit samples as floats scaled by 2^-15.
void pcm16ToFloat(const uint8_t* bytes, size_t count, float* out);

}  // namespace whisper_utils
