/*
 * Turns 16-bit PCM bytes into float samples.
 */
#include "audio/pcm16_samples.h"

namespace whisper_utils {

namespace {

constexpr float kPcm16Scale = 1.0f / 32768.0f;

// Joined byte by byte, so neither alignment nor host byte order matters; FF FF gives -1.
inline int16_t littleEndian16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

void pcm16ToFloat(const uint8_t* bytes, size_t count, float* out) {
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(littleEndian16(bytes + 2 * i)) * kPcm16Scale;
  }
}

}  // namespace whisper_utils
