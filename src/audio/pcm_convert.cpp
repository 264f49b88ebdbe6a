#include "audio/pcm_convert.h"

#include <stdexcept>

namespace whisper_utils {

namespace {

constexpr float kPcm16Scale = 1.0f / 32768.0f;

inline int16_t littleEndian16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

std::vector<float> convertPcm16ToFloat(const uint8_t* bytes, size_t byteLength) {
  if (byteLength % 2 != 0) {
    throw std::runtime_error("Audio buffer size must be even for 16-bit PCM");
  }
  std::vector<float> samples(byteLength / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(littleEndian16(bytes + 2 * i)) * kPcm16Scale;
  }
  return samples;
}

std::vector<float> convertAudioBufferToFloat(Napi::ArrayBuffer buffer) {
  // Two statements: the address is read before the length.
  const auto* bytes = static_cast<const uint8_t*>(buffer.Data());
  const size_t byteLength = buffer.ByteLength();
  return convertPcm16ToFloat(bytes, byteLength);
}

}  // namespace whisper_utils
